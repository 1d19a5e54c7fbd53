/*
 * Measures event-loop stalls: a 1 ms precise timer calls tick(), which keeps the longest interval
 * between ticks since start().
 */
#include "tests/support/gui_stall_probe.h"

#include <algorithm>

GuiStallProbe::GuiStallProbe(QObject *parent)
    : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, &GuiStallProbe::tick);
}

void GuiStallProbe::start()
{
    m_clock.start();
    m_lastNs = 0;
    m_longestNs = 0;
    m_timer.start();
}

void GuiStallProbe::stop()
{
    // Counts the gap up to now, so a stall still running at stop is not lost.
    tick();
    m_timer.stop();
}

double GuiStallProbe::longestStallMs() const
{
    return std::max(0.0, double(m_longestNs) / 1e6 - 1.0);
}

void GuiStallProbe::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    m_longestNs = std::max(m_longestNs, now - m_lastNs);
    m_lastNs = now;
}
