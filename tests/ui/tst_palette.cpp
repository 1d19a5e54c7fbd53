// The shared colours, fixed and following the desktop's light or dark scheme,
// and the desktop's own colours as the views name them.
#include "tests/support/view_harness.h"
#include "ui/ground/palette.h"
#include "ui/ground/system_colors.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

namespace {

// Takes the colour by value, so the caller's colour is left as it was. The tests use it to build
// the expected translucent forms of a scheme's text colour, for example the label at 0.65 alpha
// for secondary text.
QColor withAlpha(QColor c, float alpha)
{
    c.setAlphaF(alpha);
    return c;
}

// The fixed navy row and all three light-scheme "navyOr" expectations use this one value, so in
// the light scheme they must match it exactly.
const QColor navy(0x1D, 0x23, 0x34);

} // namespace

class TestPalette : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fixedColours_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("green") << "green" << QColor(0x22, 0xA9, 0x4E);
        QTest::newRow("amber") << "amber" << QColor(0xFF, 0xC5, 0x74);
        QTest::newRow("navy") << "navy" << navy;
    }

    void fixedColours()
    {
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        // Each fixed colour is read under both schemes, so a colour that follows the scheme fails
        // on one of the two passes.
        for (bool dark : {false, true}) {
            ViewHarness::setDark(dark);
            // The colour is read through the meta-object property named by the row. A missing or
            // misnamed property gives an invalid QColor, and the compare fails.
            QCOMPARE(Palette::instance()->property(qPrintable(name)).value<QColor>(), colour);
        }
    }

    void schemeColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("navyOrSlate");
        QTest::addColumn<QColor>("navyOrAmber");
        QTest::addColumn<QColor>("navyOrWhite");
        QTest::addColumn<QColor>("hairline");
        // In the light scheme all three "navyOr" colours become navy and the hairline is black at
        // 6% opacity. The dark row has three different colours and a white hairline at 12%.
        QTest::newRow("light") << false << navy << navy << navy << QColor::fromRgbF(0, 0, 0, 0.06f);
        QTest::newRow("dark") << true << QColor(0x4A, 0x52, 0x68) << QColor(0xFF, 0xC5, 0x74)
                              << QColor(Qt::white) << QColor::fromRgbF(1, 1, 1, 0.12f);
    }

    void schemeColours()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, navyOrSlate);
        QFETCH(QColor, navyOrAmber);
        QFETCH(QColor, navyOrWhite);
        QFETCH(QColor, hairline);
        Palette *palette = Palette::instance();
        // Switching to the opposite scheme first makes the next switch a real change. The spy is
        // made in between, so it counts only that switch, and exactly one appearanceChanged is
        // expected.
        ViewHarness::setDark(!dark);
        QSignalSpy changed(palette, &Palette::appearanceChanged);
        ViewHarness::setDark(dark);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(palette->isDark(), dark);
        QCOMPARE(palette->navyOrSlate(), navyOrSlate);
        QCOMPARE(palette->navyOrAmber(), navyOrAmber);
        QCOMPARE(palette->navyOrWhite(), navyOrWhite);
        QCOMPARE(palette->hairline(), hairline);
        // Secondary and tertiary text come from the scheme's WindowText colour at 65% and 45%
        // alpha, not from fixed values.
        const QColor label = ViewHarness::scheme(dark).color(QPalette::WindowText);
        QCOMPARE(palette->secondaryText(), withAlpha(label, 0.65f));
        QCOMPARE(palette->tertiaryText(), withAlpha(label, 0.45f));
    }

    void systemColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("orange");
        QTest::addColumn<QColor>("red");
        QTest::addColumn<QColor>("blue");
        QTest::newRow("light") << false << QColor(255, 149, 0) << QColor(255, 59, 48) << QColor(0, 122, 255);
        QTest::newRow("dark") << true << QColor(255, 159, 10) << QColor(255, 69, 58) << QColor(10, 132, 255);
    }

    void systemColours()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, orange);
        QFETCH(QColor, red);
        QFETCH(QColor, blue);
        SystemColors *colours = SystemColors::instance();
        // This uses the same order as the palette test: opposite scheme, then the spy, then the
        // scheme under test, so exactly one changed signal is counted.
        ViewHarness::setDark(!dark);
        QSignalSpy changed(colours, &SystemColors::changed);
        ViewHarness::setDark(dark);
        QCOMPARE(changed.count(), 1);

        // The harness palette for the scheme is the reference for the background, base, label,
        // highlight and link colours. The orange, red and blue hues are fixed for each scheme, and
        // gray is the same in both.
        const QPalette scheme = ViewHarness::scheme(dark);
        const QColor label = scheme.color(QPalette::WindowText);
        QCOMPARE(colours->windowBackground(), scheme.color(QPalette::Window));
        QCOMPARE(colours->controlBackground(), scheme.color(QPalette::Base));
        QCOMPARE(colours->label(), label);
        // The secondary label and the separator are the label colour at 50% and 15% alpha.
        QCOMPARE(colours->secondaryLabel(), withAlpha(label, 0.5f));
        QCOMPARE(colours->separator(), withAlpha(label, 0.15f));
        QCOMPARE(colours->accent(), scheme.color(QPalette::Highlight));
        QCOMPARE(colours->link(), scheme.color(QPalette::Link));
        QCOMPARE(colours->orange(), orange);
        QCOMPARE(colours->red(), red);
        QCOMPARE(colours->gray(), QColor(142, 142, 147));
        QCOMPARE(colours->blue(), blue);
    }

    // Qt Quick has a Palette of its own: whichever module a view imports
    // first, our colours must be the ones drawn.
    void viewsReadOurColoursWhateverTheImportOrder_data()
    {
        QTest::addColumn<QByteArray>("imports");
        QTest::newRow("Velmora first") << QByteArray("import Velmora\nimport QtQuick\n");
        QTest::newRow("QtQuick first") << QByteArray("import QtQuick\nimport Velmora\n");
        QTest::newRow("with Controls")
            << QByteArray("import Velmora\nimport QtQuick\nimport QtQuick.Controls\n");
    }

    void viewsReadOurColoursWhateverTheImportOrder()
    {
        QFETCH(QByteArray, imports);
        // The dark scheme is used because there navyOrSlate differs from navy, so the check can
        // tell our palette from a fallback.
        ViewHarness::setDark(true);
        ViewHarness view;
        QVERIFY2(view.load(imports +
                           "Row {\n"
                           "  Rectangle { width: 20; height: 20; color: AppPalette.navyOrSlate }\n"
                           "  Rectangle { width: 20; height: 20; color: SystemColors.controlBackground }\n"
                           "}\n"),
                 qPrintable(view.errors()));
        // The Row places two 20 x 20 rectangles side by side, so (10, 10) is the centre of the
        // first and (30, 10) the centre of the second.
        QCOMPARE(view.pixel(10, 10), QColor(0x4A, 0x52, 0x68));
        QCOMPARE(view.pixel(30, 10), ViewHarness::scheme(true).color(QPalette::Base));
    }

    void openViewRedrawsWhenTheSchemeChanges()
    {
        ViewHarness::setDark(false);
        ViewHarness view;
        QVERIFY2(view.load("import QtQuick\nimport Velmora\nRow {\n"
                           "  Rectangle { width: 20; height: 20; color: AppPalette.navyOrSlate }\n"
                           "  Rectangle { width: 20; height: 20; color: SystemColors.windowBackground }\n"
                           "}\n"),
                 qPrintable(view.errors()));
        QCOMPARE(view.pixel(10, 10), navy);
        QCOMPARE(view.pixel(30, 10), ViewHarness::scheme(false).color(QPalette::Window));

        // The root is kept so the test can later confirm that the scene was redrawn in place and
        // not reloaded.
        QQuickItem *const same = qobject_cast<QQuickItem *>(view.root());
        ViewHarness::setDark(true);
        // QTRY_COMPARE polls because the repaint after a scheme change happens on a later frame.
        QTRY_COMPARE(view.pixel(10, 10), QColor(0x4A, 0x52, 0x68));
        QTRY_COMPARE(view.pixel(30, 10), ViewHarness::scheme(true).color(QPalette::Window));
        // The content item still holds only the original root, so the new colours arrived through
        // bindings on the same items.
        QCOMPARE(view.window()->contentItem()->childItems(), QList<QQuickItem *>{same});

        // Switching back checks that the bindings follow the scheme in both directions.
        ViewHarness::setDark(false);
        QTRY_COMPARE(view.pixel(10, 10), navy);
    }
};

QTEST_MAIN(TestPalette)
#include "tst_palette.moc"
