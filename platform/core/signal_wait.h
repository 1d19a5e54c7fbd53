#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>

// Resumes the awaiting coroutine once, from its own thread's event loop: after
// the sender's next emission of signal, once timeout has passed (a negative
// timeout never passes) or once the sender is gone. Yields whether the signal
// came:
//   if (!co_await SignalWait(reply, &Reply::done, 5s)) ...
// Every way of ending the wait is delivered to an object that dies with it, so
// an emission queued behind the first one, or a timeout due with it, never
// reaches a wait that is over: qCoro(sender, &signal) delivers them to the
// sender and so into the freed awaiter. Destroying the suspended coroutine
// cancels the wait.
template <typename Sender, typename Signal> class SignalWait
{
public:
    SignalWait(Sender *sender, Signal signal, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
        : m_sender(sender)
        , m_signal(signal)
        , m_timeout(timeout)
    {
    }
    // The compiler may move the awaiter into the coroutine's frame; a wait
    // under way captures its address and never moves.
    SignalWait(SignalWait &&other) noexcept
        : m_sender(std::move(other.m_sender))
        , m_signal(other.m_signal)
        , m_timeout(other.m_timeout)
    {
        Q_ASSERT(!other.m_receiver);
    }
    SignalWait &operator=(SignalWait &&) = delete;

    bool await_ready() const noexcept { return !m_sender; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_awaiting = awaiting;
        m_receiver = std::make_unique<QObject>();
        QObject *receiver = m_receiver.get();
        QObject::connect(m_sender.data(), m_signal, receiver, [this] { end(true); }, Qt::QueuedConnection);
        QObject::connect(m_sender.data(), &QObject::destroyed, receiver, [this] { end(false); },
                         Qt::QueuedConnection);
        if (m_timeout.count() >= 0) {
            auto *timer = new QTimer(receiver);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, receiver, [this] { end(false); }, Qt::QueuedConnection);
            timer->start(m_timeout);
        }
    }
    bool await_resume() const noexcept { return m_signalled; }

private:
    void end(bool signalled)
    {
        // The wait may outlive its end (a named awaiter): later deliveries find it over.
        if (!m_awaiting)
            return;
        m_signalled = signalled;
        // The resumed coroutine may free this (and the receiver, inside its own delivery).
        std::exchange(m_awaiting, {}).resume();
    }

    QPointer<Sender> m_sender;
    Signal m_signal;
    std::chrono::milliseconds m_timeout;
    std::coroutine_handle<> m_awaiting;
    bool m_signalled = false;
    std::unique_ptr<QObject> m_receiver;
};
