// The tray icon's image: the symbol of each engine state, the update dot, and
// pixels that read on dark and light panels.
#include "tests/menu_bar/menu_fakes.h"
#include "tests/support/view_harness.h"
#include "ui/menu/menu_bar_icon_view.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

namespace {

using Points = QList<QPointF>;

// The image's pixel at a point of the symbol's 24-unit drawing, for an image
// of 44 pixels (two pixels of rim, 40 pixels of drawing).
QPoint at44(QPointF unit)
{
    return QPoint(int(2 + unit.x() * 40 / 24), int(2 + unit.y() * 40 / 24));
}

bool isSymbolColour(const QColor &pixel)
{
    return pixel.alpha() > 230 && pixel.red() > 230 && pixel.green() > 230 && pixel.blue() > 230;
}

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) < 12 && qAbs(a.green() - b.green()) < 12 && qAbs(a.blue() - b.blue()) < 12;
}

QImage over(const QImage &icon, const QColor &panel)
{
    QImage image(icon.size(), QImage::Format_RGB32);
    image.fill(panel);
    QPainter(&image).drawImage(0, 0, icon);
    return image;
}

// Pixels that stand out from the panel by more than a third of the grey scale.
double standingOut(const QImage &onPanel, const QColor &panel)
{
    int count = 0;
    for (int y = 0; y < onPanel.height(); ++y) {
        for (int x = 0; x < onPanel.width(); ++x) {
            if (qAbs(qGray(onPanel.pixel(x, y)) - qGray(panel.rgb())) > 85)
                ++count;
        }
    }
    return double(count) / (onPanel.width() * onPanel.height());
}

const QColor accent(0x3d, 0xae, 0xe9);
const QColor darkPanel(0x20, 0x23, 0x26);
const QColor lightPanel(0xef, 0xf0, 0xf1);

} // namespace

class TestMenuBarIconView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ViewHarness::setDark(false); }

    void symbolOfEachState_data()
    {
        QTest::addColumn<EngineState>("state");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<Points>("drawn");
        QTest::addColumn<Points>("clear");
        // The ring is drawn, the space between it and the bars is not.
        QTest::newRow("idle") << EngineState(EngineState::idle) << "waveform.circle"
                              << Points{{12, 1.9}, {12, 12}} << Points{{12, 4.6}, {12, 2.5}};
        // A full disc with the bars cut out of it.
        QTest::newRow("recording") << EngineState(EngineState::recording) << "waveform.circle.fill"
                                   << Points{{12, 4.6}, {4, 12}} << Points{{12, 12}};
        QTest::newRow("transcribing") << EngineState(EngineState::transcribing) << "text.bubble.fill"
                                      << Points{{12, 5.5}, {20, 15.5}} << Points{{12, 8.2}, {12, 20}};
        QTest::newRow("error") << EngineState::failure(QStringLiteral("No microphone")) << "waveform.slash"
                               << Points{{12, 12}, {3, 12}} << Points{{12, 1.9}, {12, 2.5}};
    }

    void symbolOfEachState()
    {
        QFETCH(EngineState, state);
        QFETCH(QString, symbol);
        QFETCH(Points, drawn);
        QFETCH(Points, clear);
        FakeMenuEngine engine;
        engine.setState(state);
        MenuBarIconView view(&engine, nullptr);
        QCOMPARE(view.symbol(), symbol);
        QVERIFY(!view.showsUpdateDot());

        const QImage image = view.icon().pixmap(QSize(44, 44)).toImage();
        QCOMPARE(image.size(), QSize(44, 44));
        for (const QPointF &point : drawn)
            QVERIFY2(isSymbolColour(image.pixelColor(at44(point))),
                     qPrintable(QStringLiteral("%1,%2").arg(point.x()).arg(point.y())));
        for (const QPointF &point : clear)
            QVERIFY2(!isSymbolColour(image.pixelColor(at44(point))),
                     qPrintable(QStringLiteral("%1,%2").arg(point.x()).arg(point.y())));
    }

    void updateDot_data()
    {
        QTest::addColumn<EngineState>("state");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("dot");
        const EngineState states[] = {EngineState::idle, EngineState::recording, EngineState::transcribing,
                                      EngineState::failure(QStringLiteral("Failed"))};
        for (const EngineState &state : states) {
            const QByteArray name = state.toString().toUtf8();
            QTest::addRow("%s, none", name.constData()) << state << false << false << false;
            QTest::addRow("%s, available", name.constData()) << state << true << false << true;
            QTest::addRow("%s, forced", name.constData()) << state << true << true << false;
        }
    }

    void updateDot()
    {
        QFETCH(EngineState, state);
        QFETCH(bool, available);
        QFETCH(bool, forced);
        QFETCH(bool, dot);
        QGuiApplication::setPalette([] {
            QPalette palette = ViewHarness::scheme(false);
            palette.setColor(QPalette::Highlight, accent);
            return palette;
        }());
        FakeMenuEngine engine;
        engine.setState(state);
        FakeUpdateState update;
        update.set(available, forced);
        MenuBarIconView view(&engine, &update);
        QCOMPARE(view.showsUpdateDot(), dot);

        // The dot's centre is in the top-right corner, six points across.
        const QImage image = view.icon().pixmap(QSize(44, 44)).toImage();
        const QColor centre = image.pixelColor(36, 8);
        QCOMPARE(near(centre, accent) && centre.alpha() == 255, dot);
        if (dot) // a rim parts the dot from the symbol
            QCOMPARE(qGray(image.pixel(28, 8)) < 60 && qAlpha(image.pixel(28, 8)) > 100, true);
        ViewHarness::setDark(false);
    }

    // Every change of what the icon shows is announced once; a new error
    // message is no change of the image.
    void followsTheEngineAndTheUpdateState()
    {
        FakeMenuEngine engine;
        FakeUpdateState update;
        MenuBarIconView view(&engine, &update);
        QSignalSpy changed(&view, &MenuBarIconView::changed);
        QCOMPARE(view.symbol(), QStringLiteral("waveform.circle"));

        engine.setState(EngineState::recording);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(view.symbol(), QStringLiteral("waveform.circle.fill"));
        update.set(true, false);
        QCOMPARE(changed.count(), 2);
        QVERIFY(view.showsUpdateDot());
        engine.setState(EngineState::failure(QStringLiteral("First")));
        QCOMPARE(changed.count(), 3);
        engine.setState(EngineState::failure(QStringLiteral("Second")));
        QCOMPARE(changed.count(), 3);
        QCOMPARE(view.symbol(), QStringLiteral("waveform.slash"));
        update.set(true, true);
        QCOMPARE(changed.count(), 4);
        QVERIFY(!view.showsUpdateDot());
        engine.setState(EngineState::idle);
        QCOMPARE(changed.count(), 5);
        QCOMPARE(view.symbol(), QStringLiteral("waveform.circle"));

        // A new accent colour is a new image.
        QPalette palette = ViewHarness::scheme(false);
        palette.setColor(QPalette::Highlight, QColor(200, 40, 90));
        QGuiApplication::setPalette(palette);
        QTRY_COMPARE(changed.count(), 6);
        ViewHarness::setDark(false);
    }

    // Drawn at the size and pixel ratio it is painted at, not scaled from another.
    void sharpAtAnySizeAndPixelRatio_data()
    {
        QTest::addColumn<QSize>("slot");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("22, plain") << QSize(22, 22) << 1.0;
        QTest::newRow("22 by 30, plain") << QSize(22, 30) << 1.0;
        QTest::newRow("22 by 15, doubled") << QSize(22, 15) << 2.0;
        QTest::newRow("odd size, one and a half") << QSize(27, 27) << 1.5;
    }

    void sharpAtAnySizeAndPixelRatio()
    {
        QFETCH(QSize, slot);
        QFETCH(qreal, ratio);
        FakeMenuEngine engine;
        engine.setState(EngineState::recording);
        MenuBarIconView view(&engine, nullptr);
        const QIcon icon = view.icon();
        for (int size : MenuBarIconView::standardSizes())
            QVERIFY(icon.availableSizes().contains(QSize(size, size)));

        // As a tray paints it: into its slot, on a surface of that pixel ratio.
        QImage painted(slot * ratio, QImage::Format_ARGB32_Premultiplied);
        painted.setDevicePixelRatio(ratio);
        painted.fill(Qt::transparent);
        QPainter painter(&painted);
        icon.paint(&painter, QRect(QPoint(0, 0), slot));
        painter.end();

        const int side = qRound(qMin(slot.width(), slot.height()) * ratio);
        const QImage image = MenuBarIconView::render(view.symbol(), false, side, accent);
        QImage expected(painted.size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        QPainter(&expected).drawImage((expected.width() - side) / 2, (expected.height() - side) / 2, image);
        painted.setDevicePixelRatio(1);
        QCOMPARE(painted, expected);

        // As a host that takes pixmaps asks for it.
        QCOMPARE(
            icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    // Light shapes for dark panels, a dark rim for light ones: each symbol
    // stands out on both.
    void readsOnDarkAndLightPanels_data()
    {
        QTest::addColumn<QString>("symbol");
        for (auto kind :
             {EngineState::idle, EngineState::recording, EngineState::transcribing, EngineState::error})
            QTest::newRow(qPrintable(MenuBarIconView::symbolFor(kind))) << MenuBarIconView::symbolFor(kind);
    }

    void readsOnDarkAndLightPanels()
    {
        QFETCH(QString, symbol);
        for (int size : {22, 44}) {
            const QImage icon = MenuBarIconView::render(symbol, false, size, accent);
            const double onDark = standingOut(over(icon, darkPanel), darkPanel);
            const double onLight = standingOut(over(icon, lightPanel), lightPanel);
            QVERIFY2(onDark > 0.12, qPrintable(QString::number(onDark)));
            QVERIFY2(onLight > 0.12, qPrintable(QString::number(onLight)));
        }
    }

    // Every image on both panels, at the sizes of a plain and a doubled tray.
    void screenshot()
    {
        const int sizes[] = {22, 44};
        const QList<QString> symbols = {QStringLiteral("waveform.circle"),
                                        QStringLiteral("waveform.circle.fill"),
                                        QStringLiteral("text.bubble.fill"), QStringLiteral("waveform.slash")};
        QImage sheet(8 * 56, 4 * 56, QImage::Format_RGB32);
        QPainter painter(&sheet);
        for (int row = 0; row < 4; ++row) {
            const QColor panel = row % 2 ? lightPanel : darkPanel;
            painter.fillRect(0, row * 56, sheet.width(), 56, panel);
            for (int column = 0; column < 8; ++column) {
                const int size = sizes[row / 2];
                const QImage icon = MenuBarIconView::render(symbols[column % 4], column >= 4, size, accent);
                painter.drawImage(column * 56 + (56 - size) / 2, row * 56 + (56 - size) / 2, icon);
            }
        }
        painter.end();
        QDir().mkpath(ViewHarness::screenshotDir());
        QVERIFY(sheet.save(QDir(ViewHarness::screenshotDir()).filePath(QStringLiteral("tray-icons.png"))));
    }
};

QTEST_MAIN(TestMenuBarIconView)
#include "tst_menu_bar_icon_view.moc"
