// Awaiting a signal resumes the coroutine exactly once, whatever else is
// queued for the wait: a second emission, the timeout, the sender's end.
#include "platform/core/signal_wait.h"
#include "tests/support/event_loop_wait.h"

#include <QCoroTask>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// QObject with a single int-carrying signal; the test emits it by hand and deletes the object to
// end a wait from the sender's side.
class Emitter : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void fired(int value);
};

// Written only by awaitFired after its co_await, so resumed counts how many times the wait resumed
// and signalled keeps the last awaited result.
struct Outcome {
    int resumed = 0;
    bool signalled = false;
};

// QCoro tasks start eagerly, so this runs up to the co_await before returning; outcome is held by
// reference and must outlive the wait.
QCoro::Task<> awaitFired(Emitter *emitter, std::chrono::milliseconds timeout, Outcome &outcome)
{
    outcome.signalled = co_await SignalWait(emitter, &Emitter::fired, timeout);
    ++outcome.resumed;
}

} // namespace

class TestSignalWait : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resumesOnce_data()
    {
        QTest::addColumn<int>("emissions");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("senderDestroyed");
        QTest::addColumn<bool>("signalled");
        // 60000 ms is beyond the 30 s QTRY limit, so in those rows only the emissions or the
        // sender's destruction can end the wait; the 0 ms row can only time out.
        QTest::addRow("emitted twice before the loop runs") << 2 << -1 << false << true;
        QTest::addRow("emitted twice, a timeout pending") << 2 << 60000 << false << true;
        QTest::addRow("emitted, then the sender destroyed") << 1 << -1 << true << true;
        QTest::addRow("timed out") << 0 << 0 << false << false;
        QTest::addRow("sender destroyed") << 0 << 60000 << true << false;
    }

    void resumesOnce()
    {
        QFETCH(int, emissions);
        QFETCH(int, timeoutMs);
        QFETCH(bool, senderDestroyed);
        QFETCH(bool, signalled);
        auto emitter = std::make_unique<Emitter>();
        Outcome outcome;
        // The task is dropped; the coroutine carries on by itself and reports only through
        // outcome.
        awaitFired(emitter.get(), std::chrono::milliseconds(timeoutMs), outcome);
        for (int i = 0; i < emissions; ++i)
            Q_EMIT emitter->fired(i);
        if (senderDestroyed)
            emitter.reset();
        // Emitting and destroying have already happened, yet nothing resumed: resumption is left
        // to the event loop, which the QTRY below runs.
        QCOMPARE(outcome.resumed, 0);

        QTRY_COMPARE_WITH_TIMEOUT(outcome.resumed, 1, 30000);
        QVERIFY(deliverPostedEvents());
        // The wait is over: a later emission goes nowhere.
        if (emitter)
            Q_EMIT emitter->fired(emissions);
        QVERIFY(deliverPostedEvents());
        QCOMPARE(outcome.resumed, 1);
        QCOMPARE(outcome.signalled, signalled);
    }

    void goneSenderEndsTheWaitAtOnce()
    {
        Outcome outcome;
        // With a null sender the wait ends before awaitFired returns, with no event loop run in
        // between.
        awaitFired(nullptr, -1ms, outcome);
        QCOMPARE(outcome.resumed, 1);
        QCOMPARE(outcome.signalled, false);
    }
};

QTEST_GUILESS_MAIN(TestSignalWait)
#include "tst_signal_wait.moc"
