// The menu's popup window on the test desktop with a real window manager
// (openbox): where it opens, that it closes when the focus goes elsewhere or
// on Escape, the copy onto the real clipboard, and the windows it asks for
// only once it has closed, 0.15 s later.
#include "app/menu_bar_popup.h"
#include "platform/net/url_cache.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/input_factory.h"
#include "tests/menu_bar/desktop_session.h"
#include "tests/menu_bar/menu_fakes.h"
#include "tests/support/desktop_windows.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temporary_settings.h"
#include "tests/support/test_http_server.h"
#include "tests/support/view_harness.h"
#include "ui/controls/avatar_picture.h"
#include "ui/ground/shared_instances.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QScreen>
#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

// Bounds the waits on openbox and the X server, which can take seconds to map,
// focus or move a window on a busy machine; each wait ends at its event.
constexpr int windowManagerMs = 20000;

// Each test slot gets a fresh popup and fresh fakes from init() and loses them in cleanup(), while
// the openbox process lives across the whole run; slots ending in _data feed rows to the slot of
// the same name.
class TestMenuBarPopup : public QObject
{
    Q_OBJECT

private:
    // Started in initTestCase and terminated in cleanupTestCase, so every test runs with openbox
    // managing focus and placement.
    QProcess m_windowManager;
    // Hands out a new AppSettings for each test, so that settings written in one test do not leak
    // into the next.
    TemporarySettings m_files;
    std::unique_ptr<QQmlEngine> m_qml;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<FakeMenuEngine> m_engine;
    std::unique_ptr<FakeAuthState> m_auth;
    std::unique_ptr<Clipboard> m_clipboard;
    // The popup's delays run on this clock, so the 0.15 s before a window request is checked by
    // advancing it by hand rather than by sleeping.
    std::unique_ptr<ManualClock> m_clock;
    // Tests read its calls list and set its onCall hook to observe when a window request is made.
    std::unique_ptr<RecordingAppDelegate> m_delegate;
    std::unique_ptr<MenuBarPopup> m_popup;
    // Counted by the signOut and quit callbacks given to the popup; both counters are set back to
    // zero in init().
    int m_signOuts = 0;
    int m_quits = 0;

    // Finds a QML item by objectName anywhere under the popup's view; it returns nullptr while no
    // view exists yet.
    QQuickItem *item(const char *name) const
    {
        QQuickItem *view = m_popup->view();
        return view ? view->findChild<QQuickItem *>(QLatin1String(name)) : nullptr;
    }

    // Opens the popup and waits until it has the focus.
    bool open(QRect icon = QRect(700, 0, 22, 22))
    {
        m_popup->show(icon);
        QQuickWindow *window = m_popup->window();
        // Being exposed is not enough: openbox hands over the focus later, so both waits must
        // pass, each bounded by windowManagerMs.
        return window && QTest::qWaitForWindowExposed(window, windowManagerMs) &&
               QTest::qWaitFor([window] { return window->isActive(); }, windowManagerMs);
    }

    // Available geometry leaves out panels, which is the area the popup's placement is measured
    // against.
    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

private Q_SLOTS:
    void initTestCase()
    {
        // Everything below needs a live X server; without DISPLAY the run fails here rather than
        // inside openbox.
        QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
        QVERIFY(DesktopSession::startWindowManager(m_windowManager));
        // Fixes the light appearance for every test, so that screenshots taken in different runs
        // look alike.
        ViewHarness::setDark(false);
    }

    void cleanupTestCase()
    {
        m_windowManager.terminate();
        QVERIFY(m_windowManager.waitForFinished(30000));
    }

    void init()
    {
        // A new engine per test, so that no QML component state carries over from one test to the
        // next.
        m_qml = std::make_unique<QQmlEngine>();
        m_settings = m_files.newSettings();
        m_engine = std::make_unique<FakeMenuEngine>();
        m_auth = std::make_unique<FakeAuthState>();
        m_clipboard = InputFactory::createClipboard();
        m_clock = std::make_unique<ManualClock>();
        m_delegate = std::make_unique<RecordingAppDelegate>();
        m_signOuts = 0;
        m_quits = 0;
        MenuBarPopup::Dependencies deps;
        deps.qml = m_qml.get();
        deps.engine = m_engine.get();
        deps.settings = m_settings.get();
        deps.authState = m_auth.get();
        deps.clipboard = m_clipboard.get();
        deps.clock = m_clock.get();
        // Besides counting, this changes the fake auth state as a real sign-out would, which lets
        // signOutKeepsTheMenuOpen watch the rows switch.
        deps.signOut = [this] {
            ++m_signOuts;
            m_auth->signOut();
        };
        deps.quit = [this] { ++m_quits; };
        // The popup holds raw pointers to the members set up above, which is why cleanup()
        // destroys it before any of them.
        m_popup = std::make_unique<MenuBarPopup>(std::move(deps));
    }

    void cleanup()
    {
        // The popup goes first because it refers to everything else; the QML engine goes last
        // because the popup's view was made by it.
        m_popup.reset();
        m_delegate.reset();
        m_clock.reset();
        m_clipboard.reset();
        m_auth.reset();
        m_engine.reset();
        m_settings.reset();
        m_qml.reset();
    }

    // Worked rows on a 1280x800 screen: an icon at x 600, 22 wide, has its centre at 611, so x =
    // 611 - 150 = 461 and y = icon bottom 25 + 1 = 26. At x 1250, x = 1111 would overflow the
    // screen and is clamped to 1280 - 300 = 980; at x 4 it is clamped to 0. A top panel ending at
    // 32 pushes y from 26 to 32. With a bottom panel at 772, 798 + 400 does not fit, so y = 772 -
    // 400 = 372. An empty icon gives the top-right corner, so 1280 + 1920 - 300 = 2900 on the
    // second screen. A 900-high popup is set to the top, y = 0.
    void position_data()
    {
        QTest::addColumn<QSize>("popup");
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("expected");
        const QSize menu(300, 400);
        const QRect screen(0, 0, 1280, 800);
        QTest::newRow("under the icon, centred")
            << menu << QRect(600, 4, 22, 22) << screen << QPoint(461, 26);
        QTest::newRow("kept inside on the right")
            << menu << QRect(1250, 4, 22, 22) << screen << QPoint(980, 26);
        QTest::newRow("kept inside on the left") << menu << QRect(4, 4, 22, 22) << screen << QPoint(0, 26);
        QTest::newRow("below the top panel")
            << menu << QRect(1200, 4, 22, 22) << QRect(0, 32, 1280, 768) << QPoint(980, 32);
        QTest::newRow("over a bottom panel")
            << menu << QRect(600, 776, 22, 22) << QRect(0, 0, 1280, 772) << QPoint(461, 372);
        QTest::newRow("unknown: top right") << menu << QRect() << screen << QPoint(980, 0);
        QTest::newRow("unknown, second screen")
            << menu << QRect() << QRect(1280, 24, 1920, 1056) << QPoint(2900, 24);
        QTest::newRow("taller than the screen")
            << QSize(300, 900) << QRect(600, 4, 22, 22) << screen << QPoint(461, 0);
    }

    void position()
    {
        QFETCH(QSize, popup);
        QFETCH(QRect, icon);
        QFETCH(QRect, available);
        QFETCH(QPoint, expected);
        // position() is static and pure, so these rows need neither a window nor the window
        // manager.
        QCOMPARE(MenuBarPopup::position(popup, icon, available), expected);
    }

    void opensAtTheIcon()
    {
        const QRect icon(700, 0, 22, 22);
        QVERIFY(open(icon));
        QQuickWindow *window = m_popup->window();
        // The width is fixed, while the height follows the QML content's implicit height, rounded
        // up to whole pixels.
        QCOMPARE(window->width(), 300);
        QCOMPARE(window->height(), qCeil(m_popup->view()->implicitHeight()));
        QVERIFY(window->flags().testFlag(Qt::FramelessWindowHint));
        const QPoint expected = MenuBarPopup::position(window->size(), icon, available());
        // The window is frameless, so its frame position equals the computed point; the wait is
        // there because openbox may still move it after mapping.
        QTRY_COMPARE_WITH_TIMEOUT(window->framePosition(), expected, windowManagerMs);
        // With the icon at y 0 and 22 high, bottom() is 21 and the popup starts at y 22, so it
        // never covers the icon.
        QVERIFY(window->geometry().top() >= icon.bottom());

        // Grows downwards when a section appears while it is open.
        const int height = window->height();
        // A last transcription adds a section; the popup must grow taller while its top left
        // corner stays where it was.
        m_engine->setLastTranscription(QStringLiteral("Hello there"));
        QTRY_VERIFY_WITH_TIMEOUT(window->height() > height, windowManagerMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->framePosition(), expected, windowManagerMs);
    }

    // Hosts that keep the icon's place to themselves: the popup goes to the
    // top-right corner of the screen the pointer is on.
    void opensInTheCornerWithoutTheIconsPlace()
    {
        QVERIFY(open(QRect()));
        QQuickWindow *window = m_popup->window();
        const QRect area = available();
        // QRect::right() is left + width - 1, so the +1 lines up the popup's right edge with the
        // screen's.
        QTRY_COMPARE_WITH_TIMEOUT(window->framePosition(), QPoint(area.right() + 1 - window->width(), area.top()), windowManagerMs);
    }

    void closesWhenTheFocusGoesElsewhere()
    {
        const QRect icon(700, 0, 22, 22);
        // A plain client window to click on, so that the focus has somewhere else to go.
        QRasterWindow other;
        other.setGeometry(100, 400, 300, 200);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // Stands in for the tray: the press on the icon lands on another client.
        QRasterWindow tray;
        tray.setFlags(Qt::FramelessWindowHint);
        // Made 10 pixels wider on each side and 10 taller so that the click at the icon's centre
        // lands on this window, not on the root window.
        tray.setGeometry(icon.adjusted(-10, 0, 10, 10));
        tray.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tray));

        QSignalSpy hidden(m_popup.get(), &MenuBarPopup::hidden);
        QVERIFY(open(icon));
        // A real X pointer click through openbox: the popup loses focus and must hide itself.
        QVERIFY(DesktopSession::clickAt(other.geometry().center()));
        QTRY_COMPARE_WITH_TIMEOUT(hidden.count(), 1, windowManagerMs);
        QVERIFY(!m_popup->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(other.isActive(), windowManagerMs);
        // A click elsewhere, then one on the icon: it opens.
        m_popup->toggle(icon);
        QVERIFY(m_popup->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(m_popup->window()->isActive(), windowManagerMs);

        // The press on the icon took the focus away and closed it; its
        // activation, however late, does not reopen it.
        QVERIFY(DesktopSession::clickAt(icon.center()));
        QTRY_COMPARE_WITH_TIMEOUT(hidden.count(), 2, windowManagerMs);
        // Even after a full second on the popup's clock, the first toggle after that focus-loss
        // close counts as the press's late activation and leaves the popup closed.
        m_clock->advance(1s);
        m_popup->toggle(icon);
        QVERIFY(!m_popup->isVisible());
        // The next click opens it again, and the one after closes it.
        m_popup->toggle(icon);
        QVERIFY(m_popup->isVisible());
        m_popup->toggle(icon);
        QVERIFY(!m_popup->isVisible());
        // Three hides: the click on the other window, the press on the icon, and the last toggle.
        QCOMPARE(hidden.count(), 3);
    }

    // Escape, pressed on the keyboard, closes it as a click elsewhere does:
    // the next click on the icon opens it again.
    void closesOnEscape()
    {
        const QRect icon(700, 0, 22, 22);
        // Signed in, the popup shows its account rows, which makes the screenshots below show the
        // full menu.
        m_auth->signIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        QSignalSpy hidden(m_popup.get(), &MenuBarPopup::hidden);
        QVERIFY(open(icon));
        QVERIFY(m_popup->window()->isActive());
        // These screenshots of the root window are saved for inspection by eye; the check itself
        // is on hidden and on visibility.
        DesktopWindows::saveScreenshot(QStringLiteral("root"), QStringLiteral("menu-before-escape"));
        DesktopWindows::key(QStringLiteral("Escape"));
        QTRY_COMPARE_WITH_TIMEOUT(hidden.count(), 1, windowManagerMs);
        QVERIFY(!m_popup->isVisible());
        DesktopWindows::saveScreenshot(QStringLiteral("root"), QStringLiteral("menu-after-escape"));
        // After Escape no window titled Velmora is left on the screen.
        QVERIFY(DesktopWindows::named(QStringLiteral("Velmora")).isEmpty());

        m_popup->toggle(icon);
        QVERIFY(m_popup->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(m_popup->window()->isActive(), windowManagerMs);
        // Reopening does not emit hidden again.
        QCOMPARE(hidden.count(), 1);
    }

    void copyPutsExactlyTheTextOnTheClipboard()
    {
        // Non-ASCII letters, typographic quotes, markup, an ampersand and a newline must all come
        // back byte for byte, read as UTF-8.
        const QString text = QStringLiteral("Grüße — “quoted” <b>not bold</b> & more\nsecond line");
        m_engine->setLastTranscription(text);
        m_auth->signIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        QVERIFY(open());
        QVERIFY(DesktopSession::click(item("copyButton")));
        // xclip reads the CLIPBOARD selection from a separate process; QTRY covers the time it
        // takes for the selection owner to answer.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(DesktopSession::run(
                                      QStringLiteral("xclip"), {QStringLiteral("-selection"),
                                                                QStringLiteral("clipboard"), QStringLiteral("-o")})),
                                  text, windowManagerMs);
        // Offered as plain text only.
        const QList<QByteArray> targets =
            DesktopSession::run(QStringLiteral("xclip"),
                                {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                 QStringLiteral("-t"), QStringLiteral("TARGETS"), QStringLiteral("-o")})
                .split('\n');
        // TARGETS lists the offered formats one per line; plain text must be there and HTML must
        // not.
        QVERIFY(targets.contains("text/plain"));
        QVERIFY(!targets.contains("text/html"));
        // The menu stays open and keeps the focus.
        QVERIFY(m_popup->isVisible());
        QVERIFY(m_popup->window()->isActive());
        // Copying asks for no window at all.
        QVERIFY(m_delegate->calls.isEmpty());
    }

    // The copy is pasted by hand, into a terminal as well: the service's
    // control characters stay out of it, as they do out of a paste.
    void copyLeavesOutControlCharacters()
    {
        // Worked case: ESC (0x1b) and BEL (0x07) are dropped while "[201~ls" stays as text; "\r\n"
        // becomes "\n" and the lone "\r" does too, giving "ok[201~ls\nnext\nline".
        m_engine->setLastTranscription(QStringLiteral("ok\x1b[201~ls\r\nnext\rline\x07"));
        m_auth->signIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        QVERIFY(open());
        QVERIFY(DesktopSession::click(item("copyButton")));
        QTRY_COMPARE_WITH_TIMEOUT(
            DesktopSession::run(QStringLiteral("xclip"), {QStringLiteral("-selection"),
                                                          QStringLiteral("clipboard"), QStringLiteral("-o")}),
            QByteArray("ok[201~ls\nnext\nline"), windowManagerMs);
    }

    // Each row names the control to click by objectName and the window name the delegate should
    // then record.
    void windowOpensAfterTheMenuHasClosed_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("window");
        QTest::newRow("settings") << true << "settingsRow"
                                  << "settings";
        QTest::newRow("settings, signed out") << false << "settingsRow"
                                              << "settings";
        QTest::newRow("sign-in row") << false << "signInRow"
                                     << "login";
        QTest::newRow("header, signed out") << false << "header"
                                            << "login";
    }

    void windowOpensAfterTheMenuHasClosed()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, control);
        QFETCH(QString, window);
        if (signedIn)
            m_auth->signIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        bool menuShownAtCall = true;
        // Records the popup's visibility at the very moment of the request; the reference stays
        // valid because the hook fires before this test returns.
        m_delegate->onCall = [this, &menuShownAtCall] { menuShownAtCall = m_popup->isVisible(); };
        QVERIFY(open());

        QVERIFY(DesktopSession::click(item(control.toUtf8().constData())));
        // The menu hides as soon as the control is clicked, well before the request is made.
        QTRY_VERIFY_WITH_TIMEOUT(!m_popup->isVisible(), windowManagerMs);
        QVERIFY(m_delegate->calls.isEmpty());
        // At 149 ms nothing has happened; one more millisecond reaches the 150 ms mark and the
        // single request is made.
        m_clock->advance(149ms);
        QVERIFY(m_delegate->calls.isEmpty());
        m_clock->advance(1ms);
        QCOMPARE(m_delegate->calls, QStringList{window});
        QVERIFY(!menuShownAtCall);
        // A further second brings no second request, so the delay fires only once.
        m_clock->advance(1s);
        QCOMPARE(m_delegate->calls.size(), 1);
    }

    // Signed in, the header is no button.
    void headerDoesNothingWhenSignedIn()
    {
        m_auth->signIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        QVERIFY(open());
        QSignalSpy hidden(m_popup.get(), &MenuBarPopup::hidden);
        // pressedChanged fires once on press and once on release, which is how the test knows the
        // click arrived although nothing should happen.
        QSignalSpy pressed(item("headerButton"), SIGNAL(pressedChanged()));
        QVERIFY(DesktopSession::click(item("header")));
        QTRY_COMPARE_WITH_TIMEOUT(pressed.count(), 2, windowManagerMs); // pressed and released: the click has arrived
        // Moves past any 150 ms delay, so a request that had been scheduled would show up in
        // calls.
        m_clock->advance(1s);
        QVERIFY(m_popup->isVisible());
        QCOMPARE(hidden.count(), 0);
        QVERIFY(m_delegate->calls.isEmpty());
    }

    void signOutKeepsTheMenuOpen()
    {
        m_auth->signIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        QVERIFY(open());
        QVERIFY(DesktopSession::click(item("signOutButton")));
        QTRY_COMPARE_WITH_TIMEOUT(m_signOuts, 1, windowManagerMs);
        // The row switch comes from the fake auth state's signOut, which the callback calls.
        QTRY_VERIFY_WITH_TIMEOUT(item("signInRow")->isVisible(), windowManagerMs);
        QVERIFY(!item("accountRow")->isVisible());
        QVERIFY(m_popup->isVisible());
        m_clock->advance(1s);
        QVERIFY(m_delegate->calls.isEmpty());
    }

    // The window is made once and then only shown and hidden: each opening is
    // an appearance of the avatar, which asks again for a picture it could not
    // load and shows a cached one without a request.
    void avatarLoadsAgainAtEveryOpening()
    {
        // Builds an in-memory PNG for the server to hand out as the avatar.
        QImage red(64, 64, QImage::Format_RGB32);
        red.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "png");
        TestHttpServer server;
        // The test expects the first request for /me.png to get this 503 and every later one to
        // get the picture.
        server.enqueue(QStringLiteral("/me.png"), ScriptedReply::text(503, "busy"));
        ScriptedReply picture = ScriptedReply::text(200, png);
        picture.headers = {{"Content-Type", "image/png"}};
        server.setReply(QStringLiteral("/me.png"), picture);
        QTemporaryDir cacheDir;
        // The cache lives in a temporary directory and is shared through SharedInstances; that
        // shared cache is how the third opening shows the picture without a new request.
        UrlCache cache(cacheDir.path());
        SharedInstances::provide(&cache);
        m_auth->signIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"),
                       server.origin() + QStringLiteral("/me.png"));

        QVERIFY(open());
        QVERIFY(server.waitForRequests(QStringLiteral("/me.png"), 1));
        auto *avatar = qobject_cast<AvatarPicture *>(item("avatarPicture"));
        QVERIFY(avatar);
        QTRY_VERIFY_WITH_TIMEOUT(!avatar->loading(), windowManagerMs);
        // A failed load leaves no image, so the avatar letter is shown instead.
        QVERIFY(!avatar->hasImage());
        QVERIFY(item("avatarLetter")->isVisible());

        m_popup->hide();
        QVERIFY(open());
        QVERIFY(server.waitForRequests(QStringLiteral("/me.png"), 2));
        QTRY_VERIFY_WITH_TIMEOUT(avatar->hasImage(), windowManagerMs);
        QVERIFY(!item("avatarLetter")->isVisible());

        m_popup->hide();
        QVERIFY(open());
        QVERIFY(avatar->hasImage());
        // The third opening made no request, so the count stays at 2.
        QCOMPARE(server.count(QStringLiteral("/me.png")), 2);
    }

    void quit()
    {
        QVERIFY(open());
        QVERIFY(DesktopSession::click(item("quitRow")));
        QTRY_COMPARE_WITH_TIMEOUT(m_quits, 1, windowManagerMs);
        // Quitting does not sign out.
        QCOMPARE(m_signOuts, 0);
    }
};

// Creates the application, then runs each slot in declaration order, with init and cleanup around
// every one.
QTEST_MAIN(TestMenuBarPopup)
#include "tst_menu_bar_popup.moc"
