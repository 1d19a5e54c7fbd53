/*
 * Exports a D-Bus object with the freedesktop notification interface on its own session-bus
 * connection and claims the service name. Each Notify looks up the caller's process id and hands
 * the call to the server's notify(). notify() assigns an id, records only calls from the watched
 * process and emits notified(). waitForCalls runs the event loop until enough calls are recorded.
 * The exported object is parented to the server, so they are destroyed together.
 */
#include "tests/support/fake_notification_server.h"

#include "platform/desktop/freedesktop_notifications.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QTest>

namespace {
const QString connectionName = QStringLiteral("velmora-fake-notification-server");
const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
} // namespace

class NotificationsObject : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit NotificationsObject(FakeNotificationServer *server)
        : QObject(server)
        , m_server(server)
    {
    }

public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                             const QString &summary, const QString &body, const QStringList &actions,
                             const QVariantMap &hints, int expireTimeout)
    {
        // Asks the bus daemon for the pid behind the caller's unique name. A failed reply's
        // value() is 0, which never equals a real pid.
        const qint64 sender = connection().interface()->servicePid(message().service()).value();
        const uint id = m_server->notify(
            {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, 0}, sender);
        // An id of 0 comes only from refusing. Once an error reply is sent, QtDBus discards the
        // normal return value.
        if (id == 0)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Notifications are turned off"));
        return id;
    }
    Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    Q_SCRIPTABLE void CloseNotification(uint) {}
    // The three reference parameters become extra out arguments of the D-Bus reply, following the
    // returned name.
    Q_SCRIPTABLE QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Velmora tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notification-server");
    }

private:
    FakeNotificationServer *m_server;
};

QString FakeNotificationServer::Call::identifier() const
{
    return hints.value(FreedesktopNotifications::identifierHint).toString();
}

FakeNotificationServer::FakeNotificationServer(qint64 senderPid)
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    , m_senderPid(senderPid ? senderPid : QCoreApplication::applicationPid())
{
    if (!m_bus.isConnected())
        return;
    // Only slots marked Q_SCRIPTABLE are exported.
    m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), new NotificationsObject(this),
                         QDBusConnection::ExportScriptableSlots);
    m_running = m_bus.registerService(serviceName);
}

FakeNotificationServer::~FakeNotificationServer()
{
    if (m_running)
        m_bus.unregisterService(serviceName);
    // The object and the connection are released even when the name was never claimed.
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(connectionName);
}

bool FakeNotificationServer::waitForCalls(int n, int timeoutMs)
{
    // qWaitFor processes events between checks, so Notify calls arriving on the bus connection are
    // delivered while the test waits.
    return QTest::qWaitFor([this, n] { return m_calls.size() >= n; }, timeoutMs);
}

uint FakeNotificationServer::notify(Call call, qint64 senderPid)
{
    // While refusing, the id stays 0. Otherwise replacesId is echoed back, or a fresh id is taken
    // from 1 upward: two new calls get 1 and 2, and a call replacing 1 gets 1. Calls from other
    // processes also use up ids.
    if (!m_refusing)
        call.id = call.replacesId != 0 ? call.replacesId : m_nextId++;
    if (senderPid != m_senderPid)
        return call.id;
    m_calls.append(call);
    Q_EMIT notified();
    return call.id;
}

#include "fake_notification_server.moc"
