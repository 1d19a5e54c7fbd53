// The X11 input services against the test desktop, an unreachable display and
// a second X server that lacks XTEST.
#include "platform/x11/synthetic_key_log.h"
#include "platform/x11/display_session.h"
#include "platform/x11/clipboard_snapshot.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_global_key_monitor.h"
#include "platform/x11/x11_input_access.h"
#include "platform/x11/x11_key_synthesizer.h"
#include "platform/x11/x11_local_key_monitor.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QTest>
#include <QWidget>

namespace {

// The tests expect this display to refuse connections, so every service built for it reports
// failure.
const QString unreachable = QStringLiteral(":4242");

// Splits the command line on single spaces, so no argument can contain a space; true only when
// xdotool exits with status 0.
bool xdotool(const QString &commands)
{
    return QProcess::execute(QStringLiteral("xdotool"), commands.split(QLatin1Char(' '))) == 0;
}

// Sets the clipboard from a separate X client, so the change reaches our clipboard as another
// owner's and not as our own.
bool setClipboardFromOtherClient(const QByteArray &text)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
    xclip.write(text);
    xclip.closeWriteChannel();
    // Waits up to 10 seconds for xclip to stop; false on a timeout or a nonzero exit status.
    return QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000) &&
           xclip.exitCode() == 0;
}

// flagsChanged events print their modifier flags in hexadecimal and all others print their key
// code, giving lists such as "flags 100000", "key 53" that the tests compare as strings.
QString describe(const KeyEvent &event)
{
    return event.type == KeyEvent::Type::flagsChanged
               ? QStringLiteral("flags %1").arg(event.modifierFlags, 0, 16)
               : QStringLiteral("key %1").arg(event.keyCode);
}

} // namespace

class TestX11InputServices : public QObject
{
    Q_OBJECT

    QProcess m_serverWithoutXTest;
    // The display name of the second server, ":" followed by the number Xvfb reports, filled in by
    // initTestCase.
    QString m_withoutXTest;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
        // -displayfd 1 makes Xvfb choose a free display and print its number on stdout, and
        // -extension XTEST leaves XTEST out of this server.
        m_serverWithoutXTest.start(QStringLiteral("Xvfb"),
                                   {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                    QStringLiteral("-extension"), QStringLiteral("XTEST"),
                                    QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                                    QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                    QStringLiteral("320x240x24")});
        // It writes its display number once it accepts connections.
        QVERIFY(QTest::qWaitFor([&] { return m_serverWithoutXTest.canReadLine(); }, 20000));
        m_withoutXTest = QLatin1Char(':') + QString::fromLatin1(m_serverWithoutXTest.readLine().trimmed());
    }

    void cleanupTestCase()
    {
        // Terminates the second server and waits so that it has gone before the test binary exits.
        m_serverWithoutXTest.terminate();
        m_serverWithoutXTest.waitForFinished();
    }

    void inputAccess_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("synthesises");
        QTest::addColumn<bool>("monitors");
        // An empty display name means the default one from DISPLAY, which initTestCase requires to
        // be set.
        QTest::addRow("test desktop") << QString() << true << true << true;
        QTest::addRow("unreachable display") << unreachable << false << false << false;
        // Without XTEST neither trust nor synthesis is expected, but monitoring still yields a
        // handle.
        QTest::addRow("server without XTEST") << QStringLiteral("without-xtest") << false << false << true;
    }

    void inputAccess()
    {
        QFETCH(QString, display);
        QFETCH(bool, trusted);
        QFETCH(bool, synthesises);
        QFETCH(bool, monitors);
        // Swaps in the real display name of the server started in initTestCase.
        if (display == QLatin1String("without-xtest"))
            display = m_withoutXTest;

        QCOMPARE(X11InputAccess(display).isTrusted(), trusted);
        // Escape, so nothing happens to whatever has the focus.
        QCOMPARE(X11KeySynthesizer(display).postKeyStroke(KeyCode::escape, 0), synthesises);
        X11GlobalKeyMonitor monitor(display);
        const KeyMonitor::Handle handle =
            monitor.addMonitor(KeyEvent::Type::keyDown, [](const KeyEvent &) {});
        // A handle of 0 means the monitor could not be installed.
        QCOMPARE(handle != 0, monitors);
        // Runs even when the handle is 0.
        monitor.removeMonitor(handle);
    }

    // XWayland offers XInput2 and XTEST, yet neither sees nor reaches Wayland windows.
    void waylandSessionIsNotTrusted_data()
    {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<bool>("wayland");
        // XDG_SESSION_TYPE decides when it reads x11 or wayland, compared without case;
        // WAYLAND_DISPLAY decides only when the type is missing or something else, such as tty.
        QTest::addRow("x11 session") << QStringLiteral("x11") << QString() << false;
        QTest::addRow("wayland session") << QStringLiteral("wayland") << QStringLiteral("wayland-0") << true;
        QTest::addRow("wayland, upper case") << QStringLiteral("Wayland") << QString() << true;
        QTest::addRow("no session type, wayland socket") << QString() << QStringLiteral("wayland-0") << true;
        QTest::addRow("no session type, no socket") << QString() << QString() << false;
        QTest::addRow("tty session type, wayland socket")
            << QStringLiteral("tty") << QStringLiteral("wayland-1") << true;
        QTest::addRow("x11 nested under wayland")
            << QStringLiteral("x11") << QStringLiteral("wayland-0") << false;
    }

    void waylandSessionIsNotTrusted()
    {
        QFETCH(QString, sessionType);
        QFETCH(QString, waylandDisplay);
        QFETCH(bool, wayland);
        // Starts from an empty environment, so an empty column leaves its variable unset rather
        // than set to an empty string.
        QProcessEnvironment environment;
        if (!sessionType.isEmpty())
            environment.insert(QStringLiteral("XDG_SESSION_TYPE"), sessionType);
        if (!waylandDisplay.isEmpty())
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
        // Feeding the result into X11InputAccess shows that a Wayland session makes even the fully
        // capable test desktop untrusted.
        QCOMPARE(DisplaySession::isWayland(environment), wayland);
        // The test desktop's display offers everything an X11 session needs.
        QCOMPARE(X11InputAccess(QString(), DisplaySession::isWayland(environment)).isTrusted(), !wayland);
    }

    void keymapQuery()
    {
        X11GlobalKeyMonitor monitor;
        // On the test desktop's keymap control and command can be produced and function cannot; an
        // unreachable display can produce nothing.
        QVERIFY(monitor.canProduceModifier(ModifierFlag::control));
        QVERIFY(monitor.canProduceModifier(ModifierFlag::command));
        QVERIFY(!monitor.canProduceModifier(ModifierFlag::function));
        QVERIFY(!X11GlobalKeyMonitor(unreachable).canProduceModifier(ModifierFlag::control));
    }

    // Our own paste comes back on both key streams; neither reports it, even
    // while the user holds a modifier that the paste releases and presses again.
    void ownSyntheticKeysAreNotReported()
    {
        // The window takes focus so that the local monitor, and not just the global one, receives
        // the key events.
        QWidget window;
        window.resize(100, 100);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        X11GlobalKeyMonitor global;
        X11LocalKeyMonitor local;
        QStringList globalSeen, localSeen;
        const KeyEvent::Types all = KeyEvent::Type::flagsChanged | KeyEvent::Type::keyDown;
        QVERIFY(global.addMonitor(all, [&](const KeyEvent &e) { globalSeen << describe(e); }));
        QVERIFY(local.addMonitor(all, [&](const KeyEvent &e) { localSeen << describe(e); }));

        // Super is pressed by xdotool, another client, so both monitors report it as a flags
        // change.
        QVERIFY(xdotool(QStringLiteral("keydown Super_L")));
        QTRY_COMPARE(globalSeen, QStringList{QStringLiteral("flags 100000")});
        QTRY_COMPARE(localSeen, QStringList{QStringLiteral("flags 100000")});

        X11KeySynthesizer keys;
        // Our Ctrl+V must not show up on either stream; the list therefore stays at one entry
        // until xdotool acts again.
        QVERIFY(keys.postKeyStroke(KeyCode::v, ModifierFlag::control));
        QVERIFY(xdotool(QStringLiteral("keyup Super_L key Escape")));
        // Super's release by xdotool gives "flags 0" and its Escape gives "key 53"; an extra entry
        // in between would be a leak from our own stroke.
        const QStringList expected = {QStringLiteral("flags 100000"), QStringLiteral("flags 0"),
                                      QStringLiteral("key 53")};
        QTRY_COMPARE(globalSeen, expected);
        QTRY_COMPARE(localSeen, expected);
    }

    // What the clipboard holds, once its reading is done.
    static ClipboardContents read(Clipboard &clipboard)
    {
        const std::shared_ptr<ClipboardSnapshot> snapshot = clipboard.snapshot();
        // A snapshot still unfinished after 10 seconds becomes a single entry whose type is
        // "unfinished", so the comparisons fail with a readable value.
        if (!QTest::qWaitFor([&] { return snapshot->isFinished(); }, 10000))
            return {{QStringLiteral("unfinished"), {}}};
        return snapshot->contents();
    }

    void clipboardCountsEveryChangeOnce()
    {
        X11Clipboard clipboard;
        const quint64 start = clipboard.changeCount();
        clipboard.setText(QStringLiteral("ours"));
        // Our own changes count synchronously and exactly once.
        QCOMPARE(clipboard.changeCount(), start + 1);
        QCOMPARE(read(clipboard).value(0).data, QByteArray("ours"));

        QVERIFY(setClipboardFromOtherClient("theirs"));
        // Another owner's change arrives asynchronously, so the count is polled.
        QTRY_COMPARE(clipboard.changeCount(), start + 2);
        const ClipboardContents theirs = read(clipboard);
        QCOMPARE(theirs.size(), 1);
        QCOMPARE(theirs.first().mimeType, QStringLiteral("text/plain"));
        QCOMPARE(theirs.first().data, QByteArray("theirs"));

        clipboard.setContents({{QStringLiteral("text/html"), "<i>ours</i>"}});
        QCOMPARE(clipboard.changeCount(), start + 3);
        // Setting empty contents still counts as a change, and reading afterwards yields nothing.
        clipboard.setContents({});
        QCOMPARE(clipboard.changeCount(), start + 4);
        QVERIFY(read(clipboard).isEmpty());
        // Nothing of ours comes back from the X server as a further change;
        // it would reach us before the next owner's.
        QVERIFY(setClipboardFromOtherClient("again"));
        // Waiting for at least start + 5 and then demanding exactly start + 5 catches an echo of
        // our own ownership that lands before xclip's change.
        QTRY_VERIFY(clipboard.changeCount() >= start + 5);
        QCOMPARE(clipboard.changeCount(), start + 5);
    }

    void syntheticKeyLogHandlesServerTimeWrapping()
    {
        // Records a span that crosses the 32-bit wrap, from 0xfffffff0 through 0x10; times on both
        // sides of zero are inside it, and 0x11 and 0xffffffe0, just outside either end, are not.
        SyntheticKeyLog::record(0xfffffff0u, 0x10u);
        QVERIFY(SyntheticKeyLog::contains(0xfffffff0u));
        QVERIFY(SyntheticKeyLog::contains(0xfffffffeu));
        QVERIFY(SyntheticKeyLog::contains(0x5u));
        QVERIFY(SyntheticKeyLog::contains(0x10u));
        QVERIFY(!SyntheticKeyLog::contains(0x11u));
        QVERIFY(!SyntheticKeyLog::contains(0xffffffe0u));
    }
};

// Because QtWidgets is included, QTEST_MAIN creates a QApplication, which the QWidget in
// ownSyntheticKeysAreNotReported needs.
QTEST_MAIN(TestX11InputServices)
#include "tst_x11_input_services.moc"
