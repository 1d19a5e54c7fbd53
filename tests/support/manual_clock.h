#pragma once

#include "platform/core/clock.h"

#include <QDateTime>

#include <map>
#include <memory>

// A clock that stands still until the test moves it. advance() fires every
// timer that falls due on the way, in time order, with now() at its due time.
class ManualClock : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    ~ManualClock() override;

    QDateTime now() const override { return m_now; }
    std::unique_ptr<Timer> singleShot(std::chrono::milliseconds interval,
                                      std::function<void()> tick) override;
    std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval, std::function<void()> tick) override;

    void advance(std::chrono::milliseconds by);
    // Timers still scheduled.
    int pendingTimers() const { return int(m_state->timers.size()); }

    struct Entry {
        QDateTime due;
        std::chrono::milliseconds interval;
        bool repeating;
        std::shared_ptr<std::function<void()>> tick;
    };
    struct State {
        std::map<quint64, Entry> timers;
        quint64 nextId = 1;
    };

private:
    std::unique_ptr<Timer> add(std::chrono::milliseconds interval, bool repeating,
                               std::function<void()> tick);

    QDateTime m_now;
    std::shared_ptr<State> m_state;
};
