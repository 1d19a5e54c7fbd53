#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

// Wall-clock time and main-thread timers. The application runs on the system
// clock; tests drive a manual one so that hours pass without waiting.
class Clock
{
public:
    // A scheduled callback; destroying the handle cancels it.
    class Timer
    {
    public:
        virtual ~Timer() = default;
    };

    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    // Calls tick once, interval from now.
    virtual std::unique_ptr<Timer> singleShot(std::chrono::milliseconds interval,
                                              std::function<void()> tick) = 0;
    // Calls tick every interval until the handle is destroyed.
    virtual std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval,
                                             std::function<void()> tick) = 0;

    // The clock of the running system.
    static Clock &system();
};
