#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

// Runs the event loop until a condition holds, checking it whenever one of
// the given signals fires. Unlike QTest::qWaitFor, which sleeps up to 10 ms
// between passes, the thread wakes for the very event that ends the wait, so
// what a benchmark stamps in that event's handler is on time.
//
//   EventLoopWait([&] { return done; }).on(&field, &QLineEdit::textChanged).wait(20000);
class EventLoopWait
{
public:
    explicit EventLoopWait(std::function<bool()> done)
        : m_done(std::move(done))
    {
    }

    // Checks the condition after every emission of sender's signal.
    template <typename Sender, typename Signal> EventLoopWait &on(const Sender *sender, Signal signal)
    {
        QObject::connect(sender, signal, &m_context, [this] { check(); });
        return *this;
    }

    // True when the condition held within timeoutMs.
    bool wait(int timeoutMs)
    {
        if (m_done())
            return true;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &m_loop, [this] { m_loop.exit(1); });
        timeout.start(timeoutMs);
        return m_loop.exec() == 0;
    }

private:
    void check()
    {
        if (m_loop.isRunning() && m_done())
            m_loop.exit(0);
    }

    std::function<bool()> m_done;
    QObject m_context;
    QEventLoop m_loop;
};

// Runs the event loop for ms milliseconds, waking for every event meanwhile:
// for what takes real time (sound playing into the microphone), never for
// an event that could be waited for instead.
inline void runEventLoopFor(int ms)
{
    EventLoopWait([] { return false; }).wait(ms);
}

// Runs the event loop until everything posted to this thread so far has been
// delivered (posted events arrive in the order they were posted); false when
// that took longer than timeoutMs.
inline bool deliverPostedEvents(int timeoutMs = 30000)
{
    QEventLoop loop;
    QMetaObject::invokeMethod(&loop, [&loop] { loop.exit(0); }, Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == 0;
}
