#pragma once

#include "platform/core/clock.h"

// Real time, with QTimer timers on the calling (main) thread.
class SystemClock : public Clock
{
public:
    QDateTime now() const override;
    std::unique_ptr<Timer> singleShot(std::chrono::milliseconds interval,
                                      std::function<void()> tick) override;
    std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval, std::function<void()> tick) override;
};
