/*
 * Keeps virtual time. Timers live in a State map keyed by creation id, shared with each timer
 * handle, and advance() repeatedly fires the earliest timer due by the target before setting now()
 * to the target.
 */
#include "tests/support/manual_clock.h"

namespace {

class ManualTimer : public Clock::Timer
{
public:
    // The handle holds the state weakly, so destroying it after the clock does nothing, and
    // destroying it earlier removes its entry.
    ManualTimer(std::weak_ptr<ManualClock::State> state, quint64 id)
        : m_state(std::move(state))
        , m_id(id)
    {
    }
    ~ManualTimer() override
    {
        if (auto state = m_state.lock())
            state->timers.erase(m_id);
    }

private:
    std::weak_ptr<ManualClock::State> m_state;
    quint64 m_id;
};

} // namespace

ManualClock::ManualClock(QDateTime start)
    : m_now(std::move(start))
    , m_state(std::make_shared<State>())
{
}

ManualClock::~ManualClock() = default;

std::unique_ptr<Clock::Timer> ManualClock::singleShot(std::chrono::milliseconds interval,
                                                      std::function<void()> tick)
{
    return add(interval, false, std::move(tick));
}

std::unique_ptr<Clock::Timer> ManualClock::repeating(std::chrono::milliseconds interval,
                                                     std::function<void()> tick)
{
    return add(interval, true, std::move(tick));
}

std::unique_ptr<Clock::Timer> ManualClock::add(std::chrono::milliseconds interval, bool repeating,
                                               std::function<void()> tick)
{
    const quint64 id = m_state->nextId++;
    m_state->timers[id] = Entry{m_now.addMSecs(interval.count()), interval, repeating,
                                std::make_shared<std::function<void()>>(std::move(tick))};
    return std::make_unique<ManualTimer>(m_state, id);
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    const QDateTime target = m_now.addMSecs(by.count());
    for (;;) {
        auto next = m_state->timers.end();
        for (auto it = m_state->timers.begin(); it != m_state->timers.end(); ++it) {
            // Ties go to the lower id, the older timer, because only a strictly earlier due
            // replaces the pick. The scan reruns after each firing, so timers a callback adds also
            // fire within this advance.
            if (it->second.due <= target &&
                (next == m_state->timers.end() || it->second.due < next->second.due))
                next = it;
        }
        if (next == m_state->timers.end())
            break;
        m_now = next->second.due;
        const auto tick = next->second.tick; // the callback may drop its own timer
        if (next->second.repeating)
            next->second.due = m_now.addMSecs(std::max<qint64>(1, next->second.interval.count()));
        else
            m_state->timers.erase(next);
        (*tick)();
    }
    m_now = target;
}
