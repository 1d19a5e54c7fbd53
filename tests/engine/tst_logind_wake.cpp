// logind's PrepareForSleep on a private stand-in for the system bus.
#include "platform/desktop/wake_monitor.h"
#include "tests/support/fake_logind.h"

#include <QSignalSpy>
#include <QTest>

class TestLogindWake : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wakeIsReportedOnlyWhenSleepEnds()
    {
        FakeLogind logind; // before anything touches the system bus
        QVERIFY(logind.isRunning());
        auto monitor = WakeMonitor::createSystem();
        QSignalSpy woke(monitor.get(), &WakeMonitor::woke);
        logind.emitPrepareForSleep(true);
        QTest::qWait(200);
        QCOMPARE(woke.count(), 0);
        logind.emitPrepareForSleep(false);
        QVERIFY(woke.wait(5000));
        QCOMPARE(woke.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLogindWake)
#include "tst_logind_wake.moc"
