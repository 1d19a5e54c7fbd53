#pragma once

#include <QString>

// Short messages the desktop shows outside Velmora's windows. Posting never
// waits and never fails where the caller can see it: without a notification
// service nothing is shown.
class UserNotifications
{
public:
    struct Notification {
        // Velmora's own name for the notification; a new one with the same
        // identifier takes the place of the last one shown.
        QString identifier;
        QString title;
        QString body;
    };

    virtual ~UserNotifications() = default;

    virtual void post(const Notification &notification) = 0;

    // The desktop's notification service on the session bus.
    static UserNotifications &system();
};
