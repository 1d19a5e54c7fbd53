// Velmora in a real tray (trayer, an XEmbed host, under openbox): the icon
// appears, its pixels follow the engine and the update state, a click opens
// the menu under it, and "Settings…" closes the menu and asks for the settings
// window 0.15 s later.
#include "app/menu_bar_extra.h"
#include "tests/menu_bar/desktop_session.h"
#include "tests/menu_bar/menu_fakes.h"
#include "tests/support/desktop_windows.h"
#include "tests/support/temporary_settings.h"
#include "tests/support/view_harness.h"
#include "tests/support/x_pointer.h"
#include "ui/menu/menu_bar_icon_view.h"
#include "ui/ground/system_colors.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <memory>

namespace {

// Pixels of the tray's slot, from the screen.
QImage grabScreen(QRect area)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
}

// The share of pixels that differ by little.
double likeness(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 0;
    int alike = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (qAbs(p.red() - q.red()) <= 40 && qAbs(p.green() - q.green()) <= 40 &&
                qAbs(p.blue() - q.blue()) <= 40)
                ++alike;
        }
    }
    return double(alike) / (a.width() * a.height());
}

} // namespace

class TestMenuBarTray : public QObject
{
    Q_OBJECT

private:
    QProcess m_windowManager;
    QProcess m_trayHost;
    TemporarySettings m_files;
    QQmlEngine m_qml;
    std::unique_ptr<AppSettings> m_settings;
    FakeMenuEngine m_engine;
    FakeAuthState m_auth;
    FakeUpdateState m_update;
    RecordingAppDelegate m_delegate;
    std::unique_ptr<MenuBarExtra> m_extra;

    // Where the icon is on the screen, asked of the X server: Qt may report
    // the icon's place inside the tray's own window instead.
    QRect iconGeometry() const
    {
        if (m_extra->trayIcon()->geometry().isEmpty())
            return {};
        QWidget *icon = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->inherits("QSystemTrayIconSys") && widget->isVisible())
                icon = widget;
        }
        if (!icon)
            return {};
        return DesktopWindows::geometry(QString::number(icon->winId()));
    }

    // The slot as it should look now: the tray's own background under our image.
    QImage expected(const QImage &shown) const
    {
        QImage image(shown.size(), QImage::Format_RGB32);
        image.fill(shown.pixel(0, shown.height() - 1)); // a corner no symbol covers
        // Square, centred in the slot.
        const int side = qMin(shown.width(), shown.height());
        QPainter(&image).drawImage((shown.width() - side) / 2, (shown.height() - side) / 2,
                                   MenuBarIconView::render(m_extra->iconView()->symbol(),
                                                           m_extra->iconView()->showsUpdateDot(), side,
                                                           SystemColors::instance()->accent()));
        return image;
    }

    bool showsCurrentImage() const
    {
        const QImage shown = grabScreen(iconGeometry());
        return !shown.isNull() && likeness(shown, expected(shown)) > 0.97;
    }

    QQuickItem *menuItem(const char *name) const
    {
        QQuickItem *view = m_extra->popup()->view();
        return view ? view->findChild<QQuickItem *>(QLatin1String(name)) : nullptr;
    }

    // Clicks the icon, each time at another point than the last, so that two
    // clicks in a row are two clicks and not a double click.
    bool clickIcon()
    {
        m_upperHalf = !m_upperHalf;
        return DesktopSession::clickAt(iconGeometry().center() + QPoint(0, m_upperHalf ? -7 : 7));
    }
    bool m_upperHalf = false;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
        ViewHarness::setDark(false);
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
        QVERIFY(DesktopSession::startWindowManager(m_windowManager));

        m_settings = m_files.newSettings();
        MenuBarExtra::Dependencies deps;
        deps.qml = &m_qml;
        deps.engine = &m_engine;
        deps.settings = m_settings.get();
        deps.authState = &m_auth;
        deps.updateState = &m_update;
        m_extra = std::make_unique<MenuBarExtra>(std::move(deps));
    }

    void cleanupTestCase()
    {
        m_extra.reset();
        for (QProcess *process : {&m_trayHost, &m_windowManager}) {
            process->terminate();
            QVERIFY(process->waitForFinished(5000));
        }
    }

    // Velmora may start before the panel does: its icon docks once a host appears.
    void iconAppearsWhenATrayHostStarts()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(iconGeometry().isEmpty());
        QVERIFY(DesktopSession::startTrayHost(m_trayHost));
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 30000);
        // In the tray at the top right, once the host has placed it.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const auto where = [this] {
            const QRect r = iconGeometry();
            return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(!iconGeometry().isEmpty() && iconGeometry().top() < 32 &&
                                      iconGeometry().left() >= screen.width() - 120 &&
                                      screen.contains(iconGeometry()),
                                  qPrintable(where()), 30000);
        QTRY_VERIFY(showsCurrentImage());
    }

    // Hovering the icon names Velmora and says what it is doing, in the words
    // of the menu's status line, also while the menu has never been opened.
    void hoverNamesVelmoraAndItsStatus()
    {
        const QRect icon = iconGeometry();
        QVERIFY(!icon.isEmpty());
        QCOMPARE(m_extra->trayIcon()->toolTip(), QStringLiteral("Velmora\nSign in to use Velmora"));
        const auto shownTip = [] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->inherits("QTipLabel") && widget->isVisible())
                    return widget;
            }
            return static_cast<QWidget *>(nullptr);
        };
        DesktopSession::run(QStringLiteral("xdotool"),
                            {QStringLiteral("mousemove"), QStringLiteral("10"), QStringLiteral("400")});
        QVERIFY(XPointer::moveTo(icon.center()));
        QTRY_VERIFY_WITH_TIMEOUT(shownTip(), 10000);
        QWidget *tip = shownTip();
        QCOMPARE(tip->property("text").toString(), QStringLiteral("Velmora\nSign in to use Velmora"));
        // On the screen: the tip's ground with its two lines of text on it.
        const QColor ground = tip->palette().color(QPalette::ToolTipBase);
        const auto drawn = [&] {
            const QImage shown = grabScreen(tip->geometry());
            int groundPixels = 0, inkedRows = 0;
            for (int y = 0; y < shown.height(); ++y) {
                bool inked = false;
                for (int x = 0; x < shown.width(); ++x) {
                    const QColor c = shown.pixelColor(x, y);
                    const int distance = qAbs(c.red() - ground.red()) + qAbs(c.green() - ground.green()) +
                                         qAbs(c.blue() - ground.blue());
                    groundPixels += distance < 30;
                    inked = inked || distance > 300;
                }
                inkedRows += inked;
            }
            return groundPixels > shown.width() * shown.height() / 2 && inkedRows >= 14;
        };
        QTRY_VERIFY(drawn());
        const QRect seen = tip->geometry().united(icon).adjusted(-8, -4, 8, 8);
        QDir().mkpath(ViewHarness::screenshotDir());
        grabScreen(seen).save(
            QDir(ViewHarness::screenshotDir()).filePath(QStringLiteral("tray-tooltip.png")));

        m_auth.signIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        QCOMPARE(m_extra->trayIcon()->toolTip(), QStringLiteral("Velmora\nReady"));
        m_engine.setState(EngineState::recording);
        QCOMPARE(m_extra->trayIcon()->toolTip(), QStringLiteral("Velmora\nListening…"));
        m_engine.setMicrophoneGranted(false);
        m_engine.setState(EngineState());
        QCOMPARE(m_extra->trayIcon()->toolTip(), QStringLiteral("Velmora\nMicrophone required"));
        m_engine.setMicrophoneGranted(true);
        m_auth.signOut();
        QCOMPARE(m_extra->trayIcon()->toolTip(), QStringLiteral("Velmora\nSign in to use Velmora"));
        DesktopSession::run(QStringLiteral("xdotool"),
                            {QStringLiteral("mousemove"), QStringLiteral("10"), QStringLiteral("400")});
        QTRY_VERIFY(!shownTip());
    }

    void imageFollowsTheEngineAndTheUpdateState()
    {
        const QRect slot = iconGeometry();
        QVERIFY(!slot.isEmpty());
        for (const EngineState &state :
             {EngineState(EngineState::recording), EngineState(EngineState::transcribing),
              EngineState::failure(QStringLiteral("No speech")), EngineState()}) {
            m_engine.setState(state);
            QTRY_VERIFY2(showsCurrentImage(), qPrintable(state.toString()));
        }

        m_engine.setState(EngineState::recording);
        m_update.set(true, false);
        QTRY_VERIFY(showsCurrentImage());
        QVERIFY(m_extra->iconView()->showsUpdateDot());
        // The dot in the top-right corner is the accent colour.
        const auto dotColour = [slot] {
            const QImage shown = grabScreen(slot);
            const int side = qMin(shown.width(), shown.height());
            const QPoint corner((shown.width() - side) / 2, (shown.height() - side) / 2);
            const qreal unit = side / 22.0, rim = qMax<qreal>(1, qRound(unit));
            return shown.pixelColor(corner + QPoint(int(side - rim - 3 * unit), int(rim + 3 * unit)));
        };
        const QColor accent = SystemColors::instance()->accent();
        QTRY_VERIFY2(qAbs(dotColour().red() - accent.red()) < 30 &&
                         qAbs(dotColour().green() - accent.green()) < 30 &&
                         qAbs(dotColour().blue() - accent.blue()) < 30,
                     qPrintable(dotColour().name()));
        m_update.set(true, true); // forced: no dot
        QTRY_VERIFY(showsCurrentImage());
        QVERIFY(!m_extra->iconView()->showsUpdateDot());
        m_update.set(false, false);
        m_engine.setState(EngineState());
        QTRY_VERIFY(showsCurrentImage());
    }

    void clickOpensTheMenuUnderTheIcon()
    {
        MenuBarPopup *popup = m_extra->popup();
        QVERIFY(clickIcon());
        QTRY_VERIFY(popup->isVisible());
        QQuickWindow *window = popup->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(window->isActive());
        const QRect icon = iconGeometry();
        QTRY_VERIFY(window->geometry().top() > icon.bottom());
        QVERIFY(window->geometry().left() <= icon.center().x() &&
                icon.center().x() <= window->geometry().right());

        // The tray and the menu as the user sees them.
        const QRect seen = window->geometry().united(icon).adjusted(-8, -4, 4, 8);
        QDir().mkpath(ViewHarness::screenshotDir());
        grabScreen(seen).save(
            QDir(ViewHarness::screenshotDir()).filePath(QStringLiteral("tray-menu-signed-out.png")));
        m_engine.setLastTranscription(QStringLiteral(
            "Let's move the design review to Thursday afternoon and invite the platform team."));
        m_settings->setSelectedHotkey(HotkeyOption::controlKey);
        m_auth.signIn(QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com"));
        QTRY_VERIFY(menuItem("accountRow")->isVisible());
        QTRY_COMPARE(window->height(), qCeil(popup->view()->implicitHeight()));
        // The X server shows the grown window's lower part only once a frame of the new size is
        // drawn: wait until its last rows on screen are the window's own.
        const auto lastRowsShown = [window] {
            const QImage own = window->grabWindow();
            const QImage shown = grabScreen(window->geometry());
            const QPoint probe(own.width() / 2, own.height() - 12);
            return shown.size() == own.size() && shown.pixelColor(probe) == own.pixelColor(probe);
        };
        QTRY_VERIFY_WITH_TIMEOUT(lastRowsShown(), 20000);
        grabScreen(window->geometry().united(icon).adjusted(-8, -4, 4, 8))
            .save(QDir(ViewHarness::screenshotDir()).filePath(QStringLiteral("tray-menu-signed-in.png")));
        m_auth.signOut();
        m_engine.setLastTranscription(QString());

        // A second click on the icon closes it.
        QVERIFY(clickIcon());
        QTRY_VERIFY(!popup->isVisible());
        QVERIFY(m_delegate.calls.isEmpty());
    }

    void settingsClosesTheMenuAndOpensTheWindowLater()
    {
        MenuBarPopup *popup = m_extra->popup();
        QVERIFY(clickIcon());
        QTRY_VERIFY(popup->isVisible());
        QTRY_VERIFY(popup->window()->isActive());

        QElapsedTimer sinceClick;
        bool menuShownAtCall = true;
        qint64 delay = 0;
        m_delegate.onCall = [&] {
            menuShownAtCall = popup->isVisible();
            delay = sinceClick.elapsed();
        };
        sinceClick.start();
        QVERIFY(DesktopSession::click(menuItem("settingsRow")));
        QTRY_COMPARE(m_delegate.calls, QStringList{QStringLiteral("settings")});
        QVERIFY(!menuShownAtCall);
        QVERIFY2(delay >= 140, qPrintable(QString::number(delay)));
        m_delegate.onCall = nullptr;
    }
};

QTEST_MAIN(TestMenuBarTray)
#include "tst_menu_bar_tray.moc"
