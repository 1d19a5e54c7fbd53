/*
 * Turns logind's PrepareForSleep on a given bus into woke(), emitted only when its argument is
 * false.
 */
#pragma once

#include "platform/desktop/wake_monitor.h"

#include <QDBusConnection>

// Listens for org.freedesktop.login1.Manager.PrepareForSleep(false).
class LogindWakeMonitor : public WakeMonitor
{
    Q_OBJECT

public:
    explicit LogindWakeMonitor(const QDBusConnection &bus, QObject *parent = nullptr);

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);
};
