// The shared colours, fixed and following the desktop's light or dark scheme.
#include "ui/palette.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

QPalette scheme(bool dark)
{
    QPalette palette;
    const QColor window = dark ? QColor(0x2a, 0x2e, 0x32) : QColor(0xef, 0xf0, 0xf1);
    const QColor text = dark ? QColor(0xfc, 0xfc, 0xfc) : QColor(0x23, 0x26, 0x29);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Base, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    return palette;
}

QColor withAlpha(QColor c, float alpha)
{
    c.setAlphaF(alpha);
    return c;
}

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
        QTest::newRow("navy") << "navy" << QColor(0x1D, 0x23, 0x34);
    }

    void fixedColours()
    {
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        for (bool dark : {false, true}) {
            QGuiApplication::setPalette(scheme(dark));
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
        const QColor navy(0x1D, 0x23, 0x34);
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
        QGuiApplication::setPalette(scheme(!dark));
        QSignalSpy changed(palette, &Palette::appearanceChanged);
        QGuiApplication::setPalette(scheme(dark));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(palette->isDark(), dark);
        QCOMPARE(palette->navyOrSlate(), navyOrSlate);
        QCOMPARE(palette->navyOrAmber(), navyOrAmber);
        QCOMPARE(palette->navyOrWhite(), navyOrWhite);
        QCOMPARE(palette->hairline(), hairline);
        const QColor label = scheme(dark).color(QPalette::WindowText);
        QCOMPARE(palette->secondaryText(), withAlpha(label, 0.65f));
        QCOMPARE(palette->tertiaryText(), withAlpha(label, 0.45f));
    }

    void openViewRedrawsWhenTheSchemeChanges()
    {
        QGuiApplication::setPalette(scheme(false));
        QQmlEngine qml;
        QQmlComponent component(&qml);
        component.setData("import Velmora\nimport QtQuick\n"
                          "Rectangle { width: 20; height: 20; color: Palette.navyOrSlate }\n",
                          QUrl());
        std::unique_ptr<QQuickItem> swatch(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(swatch, qPrintable(component.errorString()));
        QQuickWindow window;
        window.resize(20, 20);
        swatch->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.grabWindow().pixelColor(10, 10), QColor(0x1D, 0x23, 0x34));

        QQuickItem *const same = swatch.get();
        QGuiApplication::setPalette(scheme(true));
        QTRY_COMPARE(window.grabWindow().pixelColor(10, 10), QColor(0x4A, 0x52, 0x68));
        QCOMPARE(window.contentItem()->childItems(), QList<QQuickItem *>{same});

        QGuiApplication::setPalette(scheme(false));
        QTRY_COMPARE(window.grabWindow().pixelColor(10, 10), QColor(0x1D, 0x23, 0x34));
    }
};

QTEST_MAIN(TestPalette)
#include "tst_palette.moc"
