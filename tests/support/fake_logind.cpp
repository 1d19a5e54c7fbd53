/*
 * Starts a private dbus-daemon, points this process's system-bus address at it, and claims
 * logind's name there. PrepareForSleep signals sent on the named connection then look as if logind
 * sent them.
 */
#include "tests/support/fake_logind.h"

#include <QDBusMessage>

namespace {
const QString connectionName = QStringLiteral("velmora-fake-logind");
}

FakeLogind::FakeLogind()
{
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address")});
    // Waits up to 10 s for the printed address. On failure, m_connected stays false and the
    // environment is left unchanged.
    if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10000))
        return;
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, connectionName);
    m_connected = bus.isConnected() && bus.registerService(QStringLiteral("org.freedesktop.login1"));
}

FakeLogind::~FakeLogind()
{
    // The connection is dropped before the daemon is terminated, and the wait for the daemon to
    // exit is capped at 3 s.
    QDBusConnection::disconnectFromBus(connectionName);
    m_daemon.terminate();
    m_daemon.waitForFinished(3000);
}

void FakeLogind::emitPrepareForSleep(bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    // As logind does, true announces sleep and false announces wake.
    signal << sleeping;
    QDBusConnection(connectionName).send(signal);
}
