/*
 * Posts notifications to the session bus's org.freedesktop.Notifications server without waiting
 * for a reply. Each identifier maps to the id the server returned for its last notification. The
 * next post with that identifier sends this id as replaces_id, and an unknown identifier sends 0,
 * which asks for a new notification. The stored id is updated only when a reply arrives.
 */
#include "platform/desktop/freedesktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
// The desktop entry's name, so the server shows Velmora's name and icon.
const QString desktopEntry = QStringLiteral("velmora");
constexpr int serverDefaultExpiry = -1;

} // namespace

FreedesktopNotifications::FreedesktopNotifications(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

void FreedesktopNotifications::post(const Notification &notification)
{
    // Without a connected bus, nothing is sent and nothing is recorded.
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), desktopEntry},
                            {identifierHint, notification.identifier}};
    // Notify's arguments are, in order, app name, replaces_id, icon, summary, body, actions
    // (none), hints and expiry.
    call << QStringLiteral("Velmora") << m_lastIds.value(notification.identifier) << desktopEntry
         << notification.title << notification.body << QStringList() << hints << serverDefaultExpiry;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier = notification.identifier](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                // An error reply, such as no server on the bus, leaves the previous id in place.
                const QDBusPendingReply<uint> id = *finished;
                if (!id.isError())
                    m_lastIds.insert(identifier, id.value());
            });
}

UserNotifications &UserNotifications::system()
{
    // Never destroyed: it may be posting while the application shuts down.
    static auto *notifications = new FreedesktopNotifications(QDBusConnection::sessionBus());
    return *notifications;
}
