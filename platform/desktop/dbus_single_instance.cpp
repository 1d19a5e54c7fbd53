/*
 * Keeps one running process per session through the session bus. claim() exports an
 * ApplicationObject first and then asks for the well-known name; a process that finds the name
 * taken calls Activate or Open on the holder through handOver(). The holder's ApplicationObject
 * defers each reply and asks the bus for the caller's Unix user. Only when that user matches does
 * it reply and emit the owner's requested() with the URLs and token. The destructor gives back the
 * object and name only after claim() won them.
 */
#include "platform/desktop/dbus_single_instance.h"

#include "platform/core/log.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <unistd.h>

namespace {

const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
const QString activationTokenKey = QStringLiteral("activation-token");
const QString startupIdKey = QStringLiteral("desktop-startup-id");
// Five seconds for the running instance to answer handOver()'s blocking call.
constexpr int handOverTimeoutMs = 5000;

} // namespace

// The object a second process calls. Each call is answered only after the bus
// has told which user sent it.
class ApplicationObject : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationObject(DBusSingleInstance *owner)
        : QObject(owner)
        , m_owner(owner)
    {
    }

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData) { accept({}, platformData); }
    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &platformData)
    {
        accept(uris, platformData);
    }

private:
    void accept(const QStringList &urls, const QVariantMap &platformData)
    {
        // activation-token wins; desktop-startup-id is read only when that key is missing or
        // empty.
        QString token = platformData.value(activationTokenKey).toString();
        if (token.isEmpty())
            token = platformData.value(startupIdKey).toString();
        // The reply is held back until the user check finishes. The message and connection are
        // copied now because the QDBusContext accessors are only valid during this call.
        setDelayedReply(true);
        const QDBusMessage request = message();
        QDBusConnection bus = connection();
        // request.service() is the caller's unique bus name, which the bus daemon maps to the Unix
        // user owning that connection.
        const QDBusPendingCall sender =
            bus.interface()->asyncCall(QStringLiteral("GetConnectionUnixUser"), request.service());
        auto *watcher = new QDBusPendingCallWatcher(sender, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, bus, request, urls, token](QDBusPendingCallWatcher *call) mutable {
                    call->deleteLater();
                    const QDBusPendingReply<uint> user = *call;
                    // A failed lookup is refused just like a different uid, so a request is
                    // accepted only on a confirmed match.
                    if (user.isError() || user.value() != ::getuid()) {
                        vlog::error(lcApp, "Refused a request from another user's process");
                        bus.send(request.createErrorReply(QDBusError::AccessDenied,
                                                          QStringLiteral("Not this session's user")));
                        return;
                    }
                    // The caller gets its reply before requested() runs, so slow handling of the
                    // request does not eat into the caller's timeout.
                    bus.send(request.createReply());
                    Q_EMIT m_owner->requested(urls, token);
                });
    }

    DBusSingleInstance *m_owner;
};

DBusSingleInstance::DBusSingleInstance(const QDBusConnection &bus, const QString &name, QObject *parent)
    : SingleInstance(parent)
    , m_bus(bus)
    , m_name(name)
    , m_object(new ApplicationObject(this))
{
}

DBusSingleInstance::~DBusSingleInstance()
{
    if (m_registered) {
        m_bus.unregisterObject(objectPath(m_name));
        m_bus.unregisterService(m_name);
    }
}

QString DBusSingleInstance::objectPath(const QString &name)
{
    // Each dot becomes a slash behind a leading slash: "a.b.c" gives "/a/b/c".
    return QLatin1Char('/') + QString(name).replace(QLatin1Char('.'), QLatin1Char('/'));
}

SingleInstance::Role DBusSingleInstance::claim()
{
    if (m_registered)
        return Role::first;
    if (!m_bus.isConnected()) {
        vlog::info(lcApp, "No session bus (%s): running without the single-instance check",
                   m_bus.lastError().message());
        return Role::alone;
    }
    // The object first: a second process may call as soon as the name is ours.
    const QString path = objectPath(m_name);
    if (!m_bus.registerObject(path, m_object, QDBusConnection::ExportScriptableSlots)) {
        vlog::error(lcApp, "Could not serve %s on the session bus: running without the single-instance check",
                    vlog::Public{path});
        return Role::alone;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_bus.interface()->registerService(m_name, QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    // With DontQueueService and DontAllowReplacement, the name is either ours at once or held
    // elsewhere; this process is never queued for it.
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_registered = true;
        return Role::first;
    }
    // Not getting the name withdraws the object again, so nothing answers calls on that path from
    // this connection.
    m_bus.unregisterObject(path);
    if (!reply.isValid()) {
        vlog::error(lcApp,
                    "Could not ask the session bus for %s (%s): running without the single-instance check",
                    vlog::Public{m_name}, reply.error().message());
        return Role::alone;
    }
    // A valid reply other than ServiceRegistered means another process already holds the name.
    return Role::second;
}

bool DBusSingleInstance::handOver(const QStringList &urls, const QString &activationToken)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(m_name, objectPath(m_name), applicationInterface,
                                       urls.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    QVariantMap platformData;
    if (!activationToken.isEmpty())
        platformData.insert(activationTokenKey, activationToken);
    if (!urls.isEmpty())
        call << urls;
    // platformData always goes last, even when empty, to match both method signatures; the URL
    // list precedes it only for Open.
    call << platformData;
    // This process does nothing else before it ends; waiting here holds up no window.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, handOverTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    vlog::error(lcApp, "The running instance did not take the request: %s", reply.errorMessage());
    return false;
}

std::unique_ptr<SingleInstance> SingleInstance::createSession(QObject *parent)
{
    return std::make_unique<DBusSingleInstance>(QDBusConnection::sessionBus(),
                                                QStringLiteral("com.velmora.app"), parent);
}

QString SingleInstance::launchActivationToken()
{
    const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    // DESKTOP_STARTUP_ID is used only when XDG_ACTIVATION_TOKEN is unset or empty; when both are,
    // the result is empty.
    return token.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : token;
}

#include "dbus_single_instance.moc"
