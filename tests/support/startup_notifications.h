#pragma once

#include <QByteArray>
#include <QStringList>

#include <memory>

class X11Connection;

// Reads the startup-notification messages (_NET_STARTUP_INFO) that clients
// send to the root window, as a launcher or a window manager would.
class StartupNotifications
{
public:
    StartupNotifications();
    ~StartupNotifications();

    bool isOpen() const { return m_connection != nullptr; }
    // The messages completed so far, e.g. "remove: ID=\"...\"".
    QStringList messages();

private:
    std::unique_ptr<X11Connection> m_connection;
    QByteArray m_partial;
    QStringList m_messages;
};
