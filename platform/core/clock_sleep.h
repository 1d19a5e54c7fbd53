#pragma once

#include "platform/core/clock.h"

#include <chrono>
#include <coroutine>
#include <memory>

// Resumes the awaiting coroutine once interval has passed on clock:
//   co_await ClockSleep(clock, 30s);
// Destroying the suspended coroutine cancels the wait.
class ClockSleep
{
public:
    ClockSleep(Clock &clock, std::chrono::milliseconds interval)
        : m_clock(clock)
        , m_interval(interval)
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_timer = m_clock.singleShot(m_interval, [awaiting] { awaiting.resume(); });
    }
    void await_resume() const noexcept {}

private:
    Clock &m_clock;
    std::chrono::milliseconds m_interval;
    std::unique_ptr<Clock::Timer> m_timer;
};
