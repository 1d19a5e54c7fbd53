/*
 * Subscribes to logind's PrepareForSleep signal on the given bus and emits woke() only on resume.
 */
#include "platform/desktop/logind_wake_monitor.h"

LogindWakeMonitor::LogindWakeMonitor(const QDBusConnection &bus, QObject *parent)
    : WakeMonitor(parent)
{
    // A bus that is not there simply never delivers: no wake events, no error.
    QDBusConnection(bus).connect(QStringLiteral("org.freedesktop.login1"),
                                 QStringLiteral("/org/freedesktop/login1"),
                                 QStringLiteral("org.freedesktop.login1.Manager"),
                                 QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
}

void LogindWakeMonitor::onPrepareForSleep(bool sleeping)
{
    // logind sends true before suspending and false after resuming, so only false counts as a
    // wake.
    if (!sleeping)
        Q_EMIT woke();
}

std::unique_ptr<WakeMonitor> WakeMonitor::createSystem(QObject *parent)
{
    return std::make_unique<LogindWakeMonitor>(QDBusConnection::systemBus(), parent);
}
