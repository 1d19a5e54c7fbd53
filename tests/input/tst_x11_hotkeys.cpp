// The hotkey manager on the real X server, driven by xdotool through XTEST as a
// keyboard would drive it.
#include "engine/app_settings.h"
#include "engine/hotkey_manager.h"
#include "platform/x11/x11_global_key_monitor.h"
#include "platform/x11/x11_local_key_monitor.h"
#include "tests/support/temporary_settings.h"
#include "tests/support/log_capture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

namespace {

// Splits the arguments on spaces, so no single argument can contain one. Waits up to 10 s, and
// reports failure on a timeout, a crash or a nonzero exit, logging the program's stderr.
bool run(const QString &program, const QString &arguments)
{
    QProcess process;
    process.start(program, arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(arguments),
                 process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// The whole script goes to one xdotool run: "keydown Control_L key space" becomes four arguments,
// and its keys are sent in order without the test's event loop running in between.
bool xdotool(const QString &commands)
{
    return run(QStringLiteral("xdotool"), commands);
}

// Records the Qt key code of each press it receives, so a test can check that keys still reach the
// focused window while the monitors watch them.
class KeyWindow : public QWidget
{
public:
    QList<int> pressed;

protected:
    void keyPressEvent(QKeyEvent *event) override { pressed.append(event->key()); }
};

// Declaration order matters: settings is built before manager, which takes its address. The spies
// are built after manager, so their counts cover everything from construction on, including what
// startMonitoring emits.
struct Rig {
    AppSettings settings;
    HotkeyManager manager;
    QSignalSpy held{&manager, &HotkeyManager::isHotkeyHeldChanged};
    QSignalSpy unlocks{&manager, &HotkeyManager::unlockSubject};
    QSignalSpy cancels{&manager, &HotkeyManager::cancelSubject};
    QSignalSpy toggles{&manager, &HotkeyManager::toggleTranslationSubject};

    // The hotkey is chosen only after the manager exists. When no monitor is given, an empty
    // pointer is passed on to the manager.
    Rig(const QString &file, HotkeyOption hotkey, std::unique_ptr<KeyMonitor> global = {})
        : settings(std::make_unique<QSettings>(file, QSettings::IniFormat))
        , manager(&settings, std::move(global))
    {
        settings.setSelectedHotkey(hotkey);
    }

    // Super+Shift+T toggles in every state and changes nothing else, so its
    // toggle arriving proves every key sent before it has been handled.
    // expectedToggles: those the keys sent so far should have caused.
    bool flush(int expectedToggles = 0)
    {
        // Sends a press and a release of the chord, after any keys already sent.
        if (!xdotool(QStringLiteral("key super+shift+t")))
            return false;
        ++sentinels;
        // Each flush adds one toggle to the count. In "Super+Shift+T toggles while locked" the
        // script causes one toggle, so the first flush waits for 1 + 1 = 2. Gives up after 5 s and
        // returns false.
        return QTest::qWaitFor([&] { return toggles.count() >= expectedToggles + sentinels; }, 5000);
    }

    // Counts the flushes sent so far, so a second flush waits for one more toggle than the first
    // did.
    int sentinels = 0;
};

} // namespace

class TestX11Hotkeys : public QObject
{
    Q_OBJECT

    TemporarySettings m_settings;

    // A new file for each Rig, so no test sees another's hotkey choice.
    QString settingsFile() { return m_settings.newFile(); }

private Q_SLOTS:
    // Every test drives a real X server, so without DISPLAY nothing here can run.
    void initTestCase() { QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY")); }

    void cleanup()
    {
        // Nothing stays down for the next test.
        QVERIFY(xdotool(QStringLiteral("keyup Control_L Super_L Shift_L Alt_L")));
    }

    // Control is the hotkey; xdotool runs each script in one go.
    void keySequences_data()
    {
        // The last five columns are counts of signals. toggles excludes the sentinel chord that
        // flush adds.
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("heldChanges");
        QTest::addColumn<int>("unlocks");
        QTest::addColumn<int>("cancels");
        QTest::addColumn<int>("toggles");

        QTest::addRow("hold") << "keydown Control_L" << true << false << 1 << 0 << 0 << 0;
        QTest::addRow("hold and release")
            << "keydown Control_L keyup Control_L" << false << false << 2 << 0 << 0 << 0;
        QTest::addRow("Shift while held changes nothing")
            << "keydown Control_L keydown Shift_L keyup Shift_L" << true << false << 1 << 0 << 0 << 0;
        // Space while the hotkey is held locks it. The release then clears held but keeps locked,
        // which makes two held changes.
        QTest::addRow("hold, Space, release stays locked")
            << "keydown Control_L key space keyup Control_L" << false << true << 2 << 0 << 0 << 0;
        // The second press only ends the lock, so it adds an unlock and no held changes.
        QTest::addRow("next press unlocks, its release changes nothing")
            << "keydown Control_L key space keyup Control_L keydown Control_L keyup Control_L" << false
            << false << 2 << 1 << 0 << 0;
        QTest::addRow("Return while locked unlocks")
            << "keydown Control_L key space keyup Control_L key Return" << false << false << 2 << 1 << 0 << 0;
        QTest::addRow("Return while only held does nothing")
            << "keydown Control_L key Return" << true << false << 1 << 0 << 0 << 0;
        QTest::addRow("Escape while held cancels")
            << "keydown Control_L key Escape" << true << false << 1 << 0 << 1 << 0;
        // Escape cancels only while the hotkey is held.
        QTest::addRow("Escape with nothing held sends nothing")
            << "key Escape key space key Return" << false << false << 0 << 0 << 0 << 0;
        QTest::addRow("Super+Shift+T toggles while locked")
            << "keydown Control_L key space key super+shift+t" << true << true << 1 << 0 << 0 << 1;
        QTest::addRow("Super+T alone does nothing")
            << "key super+t key shift+t" << false << false << 0 << 0 << 0 << 0;
    }

    void keySequences()
    {
        QFETCH(QString, script);
        QFETCH(bool, held);
        QFETCH(bool, locked);
        QFETCH(int, heldChanges);
        QFETCH(int, unlocks);
        QFETCH(int, cancels);
        QFETCH(int, toggles);

        Rig rig(settingsFile(), HotkeyOption::controlKey);
        rig.manager.startMonitoring();
        // Checks that the system-wide monitor has not failed before any key is sent.
        QTRY_VERIFY(!rig.manager.eventTapFailed());
        QVERIFY(xdotool(script));
        // Passes the toggles the script itself should cause, so the wait also covers those.
        QVERIFY(rig.flush(toggles));

        QCOMPARE(rig.manager.isHotkeyHeld(), held);
        QCOMPARE(rig.manager.isLocked(), locked);
        QCOMPARE(rig.held.count(), heldChanges);
        QCOMPARE(rig.unlocks.count(), unlocks);
        QCOMPARE(rig.cancels.count(), cancels);
        // The extra one is the sentinel from flush.
        QCOMPARE(rig.toggles.count(), toggles + 1);
    }

    void hotkeyAlreadyHeldAtStartIsKnown()
    {
        // Alt is down before the manager exists. The test expects optionKey to be held through
        // Alt_L.
        QVERIFY(xdotool(QStringLiteral("keydown Alt_L")));
        Rig rig(settingsFile(), HotkeyOption::optionKey);
        rig.manager.startMonitoring();
        // Its release is the first event the monitor sees.
        QVERIFY(xdotool(QStringLiteral("keydown Control_L keyup Control_L")));
        QVERIFY(rig.flush());
        QVERIFY(rig.manager.isHotkeyHeld());
        QVERIFY(xdotool(QStringLiteral("keyup Alt_L")));
        // The release reaches the manager asynchronously, so the check retries.
        QTRY_VERIFY(!rig.manager.isHotkeyHeld());
    }

    // The keys still reach the window in front, and when that window is ours
    // each is handled once although both monitors see it.
    void keysReachVelmorasOwnWindowAndCountOnce()
    {
        KeyWindow window;
        window.resize(200, 100);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        Rig rig(settingsFile(), HotkeyOption::controlKey);
        rig.manager.startMonitoring();
        // Both monitors see these keys. The counts below show each key was handled once: two held
        // changes, and only the sentinel's toggle.
        QVERIFY(xdotool(QStringLiteral("keydown Control_L key space keyup Control_L")));
        QVERIFY(rig.flush());
        QVERIFY(rig.manager.isLocked());
        QCOMPARE(rig.unlocks.count(), 0);
        QCOMPARE(rig.held.count(), 2);
        QCOMPARE(rig.toggles.count(), 1);

        // Return ends the lock. Escape comes after it, with nothing held, so it cancels nothing.
        QVERIFY(xdotool(QStringLiteral("key Return key Escape")));
        QVERIFY(rig.flush());
        QCOMPARE(rig.unlocks.count(), 1);
        QCOMPARE(rig.cancels.count(), 0);
        // Escape is the last key sent, so the test waits for it. Space and Return were delivered
        // before it.
        QTRY_VERIFY(window.pressed.contains(Qt::Key_Escape));
        QVERIFY(window.pressed.contains(Qt::Key_Space));
        QVERIFY(window.pressed.contains(Qt::Key_Return));
    }

    // Without the system-wide monitor, keys typed into our own window still work.
    void ownWindowAloneWhenTheSystemWideMonitorFails()
    {
        KeyWindow window;
        window.resize(200, 100);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        LogCapture log;
        // A global monitor on a display this test never opens, so only the monitor inside the
        // application's own window is left.
        Rig rig(settingsFile(), HotkeyOption::controlKey,
                std::make_unique<X11GlobalKeyMonitor>(QStringLiteral(":4242")));
        rig.manager.startMonitoring();
        QTRY_VERIFY(rig.manager.eventTapFailed());
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("hotkey"),
                        QStringLiteral("Failed to create global monitor. Check Accessibility permissions.")));
        // This works only because the KeyWindow has the focus and its keys reach the local
        // monitor.
        QVERIFY(xdotool(QStringLiteral("keydown Control_L key space")));
        QVERIFY(rig.flush());
        QVERIFY(rig.manager.isHotkeyHeld());
        QVERIFY(rig.manager.isLocked());
    }

    // Most PC keyboards cannot produce Fn; a keymap with an XF86Fn key can.
    void fnHotkey()
    {
        const auto xmodmap = [](const QString &expression) {
            QProcess process;
            process.start(QStringLiteral("xmodmap"), {QStringLiteral("-e"), expression});
            return process.waitForFinished() && process.exitCode() == 0;
        };
        // Empties keycode 93, the keycode the test later maps to XF86Fn, so the keymap has no Fn
        // key.
        QVERIFY(xmodmap(QStringLiteral("keycode 93 =")));
        LogCapture log;
        const QString line = QStringLiteral("The selected hotkey Globe (Fn) cannot be produced on this "
                                            "keyboard (its keymap has no XF86Fn key)");
        Rig rig(settingsFile(), HotkeyOption::fn);
        rig.manager.startMonitoring();
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("hotkey"), line));
        // Control is not the selected hotkey, so pressing it must leave held false.
        QVERIFY(xdotool(QStringLiteral("keydown Control_L keyup Control_L")));
        QVERIFY(rig.flush());
        QVERIFY(!rig.manager.isHotkeyHeld());

        // The keymap changes while the monitor runs.
        QVERIFY(xmodmap(QStringLiteral("keycode 93 = XF86Fn")));
        QVERIFY(xdotool(QStringLiteral("keydown XF86Fn")));
        QTRY_VERIFY(rig.manager.isHotkeyHeld());
        QVERIFY(xdotool(QStringLiteral("keyup XF86Fn")));
        QTRY_VERIFY(!rig.manager.isHotkeyHeld());

        // The first manager keeps the availability it found at start, while a new one started now
        // finds the key and logs no error.
        QVERIFY(!rig.manager.isFnKeyAvailable());
        Rig again(settingsFile(), HotkeyOption::fn);
        log.clear();
        again.manager.startMonitoring();
        QCOMPARE(log.count(line), 0);
        QVERIFY(again.manager.isFnKeyAvailable());
        // Empties keycode 93 again, so the later tests start from the same keymap.
        QVERIFY(xmodmap(QStringLiteral("keycode 93 =")));
    }
};

QTEST_MAIN(TestX11Hotkeys)
#include "tst_x11_hotkeys.moc"
