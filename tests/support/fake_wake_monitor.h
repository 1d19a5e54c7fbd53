#pragma once

#include "platform/desktop/wake_monitor.h"

// A wake source the test fires by hand.
class FakeWakeMonitor : public WakeMonitor
{
    Q_OBJECT

public:
    using WakeMonitor::WakeMonitor;
    void wake() { Q_EMIT woke(); }
};
