// The hotkey manager's rules, driven through fake monitors.
#include "engine/app_settings.h"
#include "engine/hotkey_manager.h"
#include "tests/support/temporary_settings.h"
#include "tests/support/fake_key_monitor.h"
#include "tests/support/log_capture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One manager with its fake monitors; the test keeps pointers to drive them.
struct Rig {
    // Declared before manager, so it is destroyed after the manager that holds a pointer to it.
    std::unique_ptr<AppSettings> settings;
    // Non-owning: both fakes are moved into manager, so these pointers are valid only while
    // manager exists.
    FakeKeyMonitor *global = nullptr;
    FakeKeyMonitor *local = nullptr;
    std::unique_ptr<HotkeyManager> manager;

    // globalFails is set on the fake before the manager is built, so the first startMonitoring
    // already meets a failing install.
    Rig(const QString &settingsFile, HotkeyOption hotkey, bool globalFails = false)
        : settings(
              std::make_unique<AppSettings>(std::make_unique<QSettings>(settingsFile, QSettings::IniFormat)))
    {
        settings->setSelectedHotkey(hotkey);
        auto g = std::make_unique<FakeKeyMonitor>();
        auto l = std::make_unique<FakeKeyMonitor>();
        global = g.get();
        local = l.get();
        global->failsToInstall = globalFails;
        // The system-wide fake goes in first and the own-window fake second; ownership passes to
        // the manager.
        manager = std::make_unique<HotkeyManager>(settings.get(), std::move(g), std::move(l));
    }
};

// Runs the queued hops.
void settle()
{
    // One pass delivers what the manager posted while handling a delivered event; tests call it
    // after each step because changes appear one hop later.
    QCoreApplication::processEvents();
}

} // namespace

class TestHotkeyManager : public QObject
{
    Q_OBJECT

    TemporarySettings m_settings;

    // Each rig gets a fresh file, so no selected hotkey carries over between tests.
    QString settingsFile() { return m_settings.newFile(); }

private Q_SLOTS:
    // Each script runs with Control as the hotkey; every step is applied before
    // the next one arrives.
    void stateTable_data()
    {
        // Steps are separated by spaces and parts within a step by plus signs. down means the
        // Control flag; shift, option and super are other modifiers; space, return, escape and t
        // are keys. up alone means no modifiers.
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("heldChanges");
        QTest::addColumn<int>("unlocks");
        QTest::addColumn<int>("cancels");
        QTest::addColumn<int>("toggles");
        // An empty logLine skips the log check for that row.
        QTest::addColumn<QString>("logLine");

        QTest::addRow("press holds") << "down" << true << false << 1 << 0 << 0 << 0 << "";
        QTest::addRow("release lets go") << "down up" << false << false << 2 << 0 << 0 << 0 << "";
        QTest::addRow("other modifiers while held change nothing")
            << "down down+shift down+shift+option down" << true << false << 1 << 0 << 0 << 0 << "";
        QTest::addRow("Space while held locks")
            << "down space" << true << true << 1 << 0 << 0 << 0 << "Locked recording mode";
        QTest::addRow("release keeps the lock") << "down space up" << false << true << 2 << 0 << 0 << 0 << "";
        // After a lock, the next press only ends the lock: held stays false and heldChanges stays
        // at 2, from the first press and release.
        QTest::addRow("next press unlocks without holding")
            << "down space up down" << false << false << 2 << 1 << 0 << 0 << "Unlocked via hotkey press";
        QTest::addRow("and its release changes nothing")
            << "down space up down up" << false << false << 2 << 1 << 0 << 0 << "";
        QTest::addRow("Space while locked unlocks")
            << "down space up space" << false << false << 2 << 1 << 0 << 0 << "Unlocked via Space";
        // Return unlocks only while locked; the next row shows it ignored while merely held.
        QTest::addRow("Return while locked and held unlocks")
            << "down space return" << true << false << 1 << 1 << 0 << 0 << "Unlocked via Enter";
        QTest::addRow("Return while only held does nothing")
            << "down return" << true << false << 1 << 0 << 0 << 0 << "";
        // Escape cancels but leaves both held and lock state as they were.
        QTest::addRow("Escape while held cancels and keeps held")
            << "down escape" << true << false << 1 << 0 << 1 << 0 << "Recording cancelled via Escape";
        QTest::addRow("Escape while locked cancels") << "down space up escape" << false << false << 2 << 0
                                                     << 1 << 0 << "Recording cancelled via Escape";
        QTest::addRow("Escape, Space, Return when idle do nothing")
            << "escape space return" << false << false << 0 << 0 << 0 << 0 << "";
        // T toggles only with both Super and Shift, in any state, and leaves held and locked
        // alone; extra modifiers still toggle, while Super+T or Shift+T do not.
        QTest::addRow("Super+Shift+T toggles when idle")
            << "super+shift+t" << false << false << 0 << 0 << 0 << 1 << "Toggle translation via ⌘⇧T";
        QTest::addRow("Super+Shift+T toggles while locked and held, state kept")
            << "down space super+shift+t" << true << true << 1 << 0 << 0 << 1 << "";
        QTest::addRow("Super+Shift+T with other modifiers toggles")
            << "option+super+shift+t" << false << false << 0 << 0 << 0 << 1 << "";
        QTest::addRow("Super+T alone does nothing")
            << "super+t shift+t" << false << false << 0 << 0 << 0 << 0 << "";
    }

    void stateTable()
    {
        QFETCH(QString, script);
        QFETCH(bool, held);
        QFETCH(bool, locked);
        QFETCH(int, heldChanges);
        QFETCH(int, unlocks);
        QFETCH(int, cancels);
        QFETCH(int, toggles);
        QFETCH(QString, logLine);

        // Spies are created after startMonitoring and settle, so nothing emitted during startup is
        // counted.
        Rig rig(settingsFile(), HotkeyOption::controlKey);
        rig.manager->startMonitoring();
        settle();
        QSignalSpy heldSpy(rig.manager.get(), &HotkeyManager::isHotkeyHeldChanged);
        QSignalSpy unlockSpy(rig.manager.get(), &HotkeyManager::unlockSubject);
        QSignalSpy cancelSpy(rig.manager.get(), &HotkeyManager::cancelSubject);
        QSignalSpy toggleSpy(rig.manager.get(), &HotkeyManager::toggleTranslationSubject);
        LogCapture log;

        const QHash<QString, quint64> modifiers = {{QStringLiteral("down"), ModifierFlag::control},
                                                   {QStringLiteral("shift"), ModifierFlag::shift},
                                                   {QStringLiteral("option"), ModifierFlag::option},
                                                   {QStringLiteral("super"), ModifierFlag::command}};
        const QHash<QString, int> keys = {{QStringLiteral("space"), KeyCode::space},
                                          {QStringLiteral("return"), KeyCode::returnKey},
                                          {QStringLiteral("escape"), KeyCode::escape},
                                          {QStringLiteral("t"), KeyCode::t}};
        for (const QString &step : script.split(QLatin1Char(' '))) {
            quint64 flags = 0;
            int key = KeyCode::other;
            for (const QString &part : step.split(QLatin1Char('+'))) {
                if (modifiers.contains(part))
                    flags |= modifiers.value(part);
                else if (keys.contains(part))
                    key = keys.value(part);
                else
                    QVERIFY2(part == QLatin1String("up"), qPrintable(part));
            }
            // A step without a key becomes a flags change; a step with a key becomes a key-down
            // that carries the same step's flags, e.g. super+shift+t.
            rig.global->deliver(key == KeyCode::other ? FakeKeyMonitor::flags(flags)
                                                      : FakeKeyMonitor::keyDown(key, flags));
            // Settling after each step makes every step take effect before the next arrives.
            settle();
        }

        QCOMPARE(rig.manager->isHotkeyHeld(), held);
        QCOMPARE(rig.manager->isLocked(), locked);
        QCOMPARE(heldSpy.count(), heldChanges);
        QCOMPARE(unlockSpy.count(), unlocks);
        QCOMPARE(cancelSpy.count(), cancels);
        QCOMPARE(toggleSpy.count(), toggles);
        if (!logLine.isEmpty())
            QVERIFY2(log.has(QtInfoMsg, QStringLiteral("hotkey"), logLine), qPrintable(log.dump()));
    }

    void changesArriveOneHopLaterInOrder()
    {
        Rig rig(settingsFile(), HotkeyOption::controlKey);
        rig.manager->startMonitoring();
        settle();
        QList<bool> seen;
        connect(rig.manager.get(), &HotkeyManager::isHotkeyHeldChanged, this,
                [&] { seen.append(rig.manager->isHotkeyHeld()); });
        QSignalSpy lockSpy(rig.manager.get(), &HotkeyManager::isLockedChanged);

        // Both events are queued before any settle: the state still reads not held and no lock
        // signal has fired, yet after the hop the press and then the Space both apply.
        rig.global->deliver(FakeKeyMonitor::flags(ModifierFlag::control));
        rig.global->deliver(FakeKeyMonitor::keyDown(KeyCode::space));
        QVERIFY(!rig.manager->isHotkeyHeld());
        QCOMPARE(lockSpy.count(), 0);
        settle();
        QCOMPARE(seen, QList<bool>{true});
        QVERIFY(rig.manager->isLocked());

        // A tap read in one go: the press and its release both take effect.
        rig.manager->setIsLocked(false);
        // Release first so the tap below starts from not held; seen gains false here.
        rig.global->deliver(FakeKeyMonitor::flags(0));
        settle();
        // A press and release back to back, then one settle: seen gains both true and false,
        // instead of the two cancelling into no change.
        rig.global->deliver(FakeKeyMonitor::flags(ModifierFlag::control));
        rig.global->deliver(FakeKeyMonitor::flags(0));
        settle();
        QCOMPARE(seen, (QList<bool>{true, false, true, false}));
        QVERIFY(!rig.manager->isHotkeyHeld());
    }

    // Each flags event is checked against the hotkey now in settings: Option is ignored under
    // Control, counts once Option is selected even with Shift added, and Control+Shift needs both.
    void selectedHotkeyIsReadOnEveryEvent()
    {
        Rig rig(settingsFile(), HotkeyOption::controlKey);
        rig.manager->startMonitoring();
        rig.global->deliver(FakeKeyMonitor::flags(ModifierFlag::option));
        settle();
        QVERIFY(!rig.manager->isHotkeyHeld());
        rig.settings->setSelectedHotkey(HotkeyOption::optionKey);
        rig.global->deliver(FakeKeyMonitor::flags(ModifierFlag::option | ModifierFlag::shift));
        settle();
        QVERIFY(rig.manager->isHotkeyHeld());
        rig.settings->setSelectedHotkey(HotkeyOption::controlShift);
        rig.global->deliver(FakeKeyMonitor::flags(ModifierFlag::control));
        settle();
        QVERIFY(!rig.manager->isHotkeyHeld());
        rig.global->deliver(FakeKeyMonitor::flags(ModifierFlag::control | ModifierFlag::shift));
        settle();
        QVERIFY(rig.manager->isHotkeyHeld());
    }

    // A key typed into Velmora's own window reaches both monitors.
    void keySeenByBothMonitorsIsHandledOnce()
    {
        Rig rig(settingsFile(), HotkeyOption::controlKey);
        rig.manager->startMonitoring();
        QSignalSpy unlockSpy(rig.manager.get(), &HotkeyManager::unlockSubject);
        QSignalSpy toggleSpy(rig.manager.get(), &HotkeyManager::toggleTranslationSubject);

        // The same identity 101 arriving from both monitors is handled once.
        rig.global->deliver(FakeKeyMonitor::flags(ModifierFlag::control, 101));
        rig.local->deliver(FakeKeyMonitor::flags(ModifierFlag::control, 101));
        settle();
        // Space seen first by our window, then system-wide: locks once, no unlock.
        rig.local->deliver(FakeKeyMonitor::keyDown(KeyCode::space, ModifierFlag::control, 102));
        settle();
        // Had this global copy of 102 been handled again, it would have unlocked the lock that the
        // local copy just set.
        rig.global->deliver(FakeKeyMonitor::keyDown(KeyCode::space, ModifierFlag::control, 102));
        settle();
        QVERIFY(rig.manager->isLocked());
        QCOMPARE(unlockSpy.count(), 0);

        rig.local->deliver(
            FakeKeyMonitor::keyDown(KeyCode::t, ModifierFlag::command | ModifierFlag::shift, 103));
        rig.global->deliver(
            FakeKeyMonitor::keyDown(KeyCode::t, ModifierFlag::command | ModifierFlag::shift, 103));
        settle();
        // T arrived twice with identity 103 but toggles once.
        QCOMPARE(toggleSpy.count(), 1);

        // Without an identity nothing is taken for a repeat: the local monitor
        // alone still works.
        rig.local->deliver(FakeKeyMonitor::keyDown(KeyCode::space));
        settle();
        // This Space carries no identity, so the lock set by 102 is ended by it.
        QVERIFY(!rig.manager->isLocked());
        QCOMPARE(unlockSpy.count(), 1);

        // Two releases within one server millisecond share an identity; from
        // the same monitor both are real.
        QSignalSpy heldSpy(rig.manager.get(), &HotkeyManager::isHotkeyHeldChanged);
        // Control is still held from 101; 202 repeats on the same monitor after 203 and still
        // counts, so the changes are false, true, false, three in all.
        rig.global->deliver(FakeKeyMonitor::flags(0, 202));
        rig.global->deliver(FakeKeyMonitor::flags(ModifierFlag::control, 203));
        rig.global->deliver(FakeKeyMonitor::flags(0, 202));
        settle();
        QCOMPARE(heldSpy.count(), 3);
        QVERIFY(!rig.manager->isHotkeyHeld());
    }

    void startAndStop()
    {
        Rig rig(settingsFile(), HotkeyOption::controlKey);
        LogCapture log;
        QSignalSpy failedSpy(rig.manager.get(), &HotkeyManager::eventTapFailedChanged);
        rig.manager->startMonitoring();
        // Two installs on each fake, four in all.
        QCOMPARE(rig.global->installedCount(), 2);
        QCOMPARE(rig.local->installedCount(), 2);
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("hotkey"), QStringLiteral("Global key monitor started")));

        // A start while running adds nothing: addCalls stays at 2 on each fake.
        rig.manager->startMonitoring(); // already running
        QCOMPARE(rig.global->addCalls(), 2);
        QCOMPARE(rig.local->addCalls(), 2);

        rig.global->deliver(FakeKeyMonitor::flags(ModifierFlag::control));
        rig.global->deliver(FakeKeyMonitor::keyDown(KeyCode::space));
        settle();
        QVERIFY(rig.manager->isLocked());
        // Set by hand to show that stopMonitoring leaves the flag alone.
        rig.manager->setEventTapFailed(true);

        log.clear();
        // Stopping removes all four monitors and clears the lock, but keeps held and the failed
        // flag.
        rig.manager->stopMonitoring();
        QCOMPARE(rig.global->installedCount(), 0);
        QCOMPARE(rig.local->installedCount(), 0);
        QVERIFY(!rig.manager->isLocked());
        QVERIFY(rig.manager->isHotkeyHeld());   // untouched
        QVERIFY(rig.manager->eventTapFailed()); // untouched
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("hotkey"), QStringLiteral("Monitor stopped")));

        // Nothing installed: only clears the lock and logs.
        rig.manager->setIsLocked(true);
        log.clear();
        // With nothing installed the stop still clears the lock set just before and logs exactly
        // once.
        rig.manager->stopMonitoring();
        QVERIFY(!rig.manager->isLocked());
        QCOMPARE(log.count(QStringLiteral("Monitor stopped"), QStringLiteral("hotkey")), 1);

        // Events after the stop reach nobody.
        rig.global->deliver(FakeKeyMonitor::flags(0));
        settle();
        // Held stays true because the stopped manager no longer receives the release.
        QVERIFY(rig.manager->isHotkeyHeld());

        // A restart installs all four again and publishes success.
        rig.manager->startMonitoring();
        // Right after the restart the old true still shows; success is published only after the
        // hop.
        QVERIFY(rig.manager->eventTapFailed());
        settle();
        QVERIFY(!rig.manager->eventTapFailed());
        QCOMPARE(rig.global->installedCount(), 2);

        // Releasing the manager stops it.
        FakeKeyMonitor *global = rig.global;
        log.clear();
        // Destroying the manager logs Monitor stopped as an explicit stop does.
        rig.manager.reset();
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("hotkey"), QStringLiteral("Monitor stopped")));
        Q_UNUSED(global);
    }

    void failedGlobalMonitorIsReportedAndOwnWindowsStillWork()
    {
        Rig rig(settingsFile(), HotkeyOption::controlKey, /*globalFails=*/true);
        LogCapture log;
        rig.manager->startMonitoring();
        // Published one hop later: a caller reading it at once sees the old value.
        QVERIFY(!rig.manager->eventTapFailed());
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("hotkey"),
                        QStringLiteral("Failed to create global monitor. Check Accessibility permissions.")));
        QTRY_VERIFY(rig.manager->eventTapFailed());
        // The own-window pair is still installed when the global install fails.
        QCOMPARE(rig.local->installedCount(), 2);

        rig.local->deliver(FakeKeyMonitor::flags(ModifierFlag::control));
        settle();
        QVERIFY(rig.manager->isHotkeyHeld());

        // A second start tries again, replacing the own-window monitors rather
        // than adding a second pair that would see every key twice.
        rig.manager->startMonitoring();
        // addCalls 4 with installedCount 2: the first pair was removed before the second was
        // added, so the Space below changes the lock exactly once.
        QCOMPARE(rig.local->addCalls(), 4);
        QCOMPARE(rig.local->installedCount(), 2);
        QSignalSpy lockSpy(rig.manager.get(), &HotkeyManager::isLockedChanged);
        rig.local->deliver(FakeKeyMonitor::keyDown(KeyCode::space));
        settle();
        QVERIFY(rig.manager->isLocked());
        QCOMPARE(lockSpy.count(), 1);

        // Once the system-wide monitor can be installed, a start after clearing the flag succeeds.
        rig.global->failsToInstall = false;
        // The flag is cleared first; the start then installs the global pair, and after the hop
        // the flag is still false.
        rig.manager->setEventTapFailed(false);
        rig.manager->startMonitoring();
        settle();
        QVERIFY(!rig.manager->eventTapFailed());
        QCOMPARE(rig.global->installedCount(), 2);
        QCOMPARE(rig.local->installedCount(), 2);
    }

    void unproducibleFnIsReportedOnce_data()
    {
        QTest::addColumn<HotkeyOption>("hotkey");
        QTest::addColumn<bool>("keymapHasFn");
        QTest::addColumn<int>("reports");
        QTest::addRow("fn missing") << HotkeyOption(HotkeyOption::fn) << false << 1;
        QTest::addRow("fn present") << HotkeyOption(HotkeyOption::fn) << true << 0;
        QTest::addRow("other hotkey") << HotkeyOption(HotkeyOption::optionKey) << false << 0;
    }

    void unproducibleFnIsReportedOnce()
    {
        QFETCH(HotkeyOption, hotkey);
        QFETCH(bool, keymapHasFn);
        QFETCH(int, reports);
        // producesEveryModifier controls whether the fake keymap has Fn. Start, stop and start run
        // the check twice, yet the line appears at most once, and only when Fn is the hotkey and
        // missing.
        Rig rig(settingsFile(), hotkey);
        rig.global->producesEveryModifier = keymapHasFn;
        LogCapture log;
        const QString line = QStringLiteral("The selected hotkey Globe (Fn) cannot be produced on this "
                                            "keyboard (its keymap has no XF86Fn key)");
        rig.manager->startMonitoring();
        rig.manager->stopMonitoring();
        rig.manager->startMonitoring();
        QCOMPARE(log.count(line, QStringLiteral("hotkey")), reports);
        if (reports)
            QVERIFY(log.has(QtCriticalMsg, QStringLiteral("hotkey"), line));
    }

    // Views say beside Fn that this keyboard cannot press it; a keymap that
    // gains or loses Fn shows at the next start of monitoring.
    void fnKeyAvailabilityFollowsTheKeymap()
    {
        Rig rig(settingsFile(), HotkeyOption::controlKey);
        rig.global->producesEveryModifier = false;
        QSignalSpy changed(rig.manager.get(), &HotkeyManager::isFnKeyAvailableChanged);
        // Read through the property system before any start; changing the fake afterwards has no
        // effect until startMonitoring reads the keymap again.
        QCOMPARE(rig.manager->property("isFnKeyAvailable").toBool(), false);
        rig.global->producesEveryModifier = true;
        QCOMPARE(rig.manager->isFnKeyAvailable(), false); // read once until the next start
        rig.manager->startMonitoring();
        QCOMPARE(rig.manager->isFnKeyAvailable(), true);
        // One change signal, on the start that found Fn; the later stop and start with the same
        // keymap emit none.
        QCOMPARE(changed.count(), 1);
        rig.manager->stopMonitoring();
        rig.manager->startMonitoring();
        QCOMPARE(changed.count(), 1);
    }

    // Setting a value a second time emits nothing, so each spy sees one signal; isHotkeyHeld stays
    // false since no event was delivered.
    void writablePropertiesNotifyOnlyOnChange()
    {
        Rig rig(settingsFile(), HotkeyOption::controlKey);
        QSignalSpy lockSpy(rig.manager.get(), &HotkeyManager::isLockedChanged);
        QSignalSpy failedSpy(rig.manager.get(), &HotkeyManager::eventTapFailedChanged);
        QVERIFY(rig.manager->setProperty("isLocked", true));
        QVERIFY(rig.manager->setProperty("isLocked", true));
        QVERIFY(rig.manager->setProperty("eventTapFailed", true));
        QVERIFY(rig.manager->setProperty("eventTapFailed", true));
        QCOMPARE(lockSpy.count(), 1);
        QCOMPARE(failedSpy.count(), 1);
        QVERIFY(rig.manager->property("isLocked").toBool());
        QVERIFY(rig.manager->property("eventTapFailed").toBool());
        QVERIFY(!rig.manager->property("isHotkeyHeld").toBool());
    }
};

QTEST_GUILESS_MAIN(TestHotkeyManager)
#include "tst_hotkey_manager.moc"
