#pragma once

#include "platform/desktop/user_notifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

// org.freedesktop.Notifications: Notify has no string identifier, so each of
// ours maps to the id of its last notification, which the next one with that
// identifier replaces. The server showing it is what counts as permission; a
// bus without a server, or an error, shows nothing and is not reported.
class FreedesktopNotifications : public QObject, public UserNotifications
{
    Q_OBJECT

public:
    // The hint that carries our identifier with every notification.
    static inline const QString identifierHint = QStringLiteral("x-velmora-identifier");

    explicit FreedesktopNotifications(const QDBusConnection &bus, QObject *parent = nullptr);

    void post(const Notification &notification) override;

    // The id the server gave the last notification with this identifier; 0 when none.
    uint lastId(const QString &identifier) const { return m_lastIds.value(identifier); }

private:
    QDBusConnection m_bus;
    QHash<QString, uint> m_lastIds;
};
