/*
 * Supplies real time and timers: UTC time from Qt, and precise QTimers on the calling thread, each
 * owned by a handle whose destruction stops it and defers its deletion. Clock::system() hands out
 * one shared instance.
 */
#include "platform/core/system_clock.h"

#include <QTimer>

namespace {

class QtTimer : public Clock::Timer
{
public:
    QtTimer(std::chrono::milliseconds interval, bool repeating, std::function<void()> tick)
        : m_timer(new QTimer)
    {
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setSingleShot(!repeating);
        m_timer->setInterval(interval);
        // Using the QTimer itself as the context ties the tick's connection to that timer's
        // lifetime.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(tick));
        m_timer->start();
    }

    // The handle may be dropped from inside its own tick: stop now, delete later.
    ~QtTimer() override
    {
        m_timer->stop();
        m_timer->deleteLater();
    }

private:
    QTimer *m_timer;
};

} // namespace

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

std::unique_ptr<Clock::Timer> SystemClock::singleShot(std::chrono::milliseconds interval,
                                                      std::function<void()> tick)
{
    return std::make_unique<QtTimer>(interval, false, std::move(tick));
}

std::unique_ptr<Clock::Timer> SystemClock::repeating(std::chrono::milliseconds interval,
                                                     std::function<void()> tick)
{
    return std::make_unique<QtTimer>(interval, true, std::move(tick));
}

Clock &Clock::system()
{
    // A function-local static, built on the first call and shared by every caller after it.
    static SystemClock clock;
    return clock;
}
