/*
 * Collects startup-notification messages from the root window over its own X connection, after
 * asking the server for the root window's property-change events. messages() drains the pending
 * events and keeps 8-bit ClientMessages of the begin and continuation types. Their 20-byte
 * payloads are appended to a partial buffer until a NUL ends a message. Completed messages pile up
 * across calls.
 */
#include "tests/support/startup_notifications.h"

#include "platform/x11/x11_connection.h"

#include "platform/x11/x11_headers.h"

StartupNotifications::StartupNotifications()
    : m_connection(X11Connection::open(QString()))
{
    // Without a display, isOpen() is false and messages() returns an empty list.
    if (!m_connection)
        return;
    Display *display = m_connection->display();
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    // The sync makes the server take the event selection before the constructor returns.
    XSync(display, False);
}

StartupNotifications::~StartupNotifications() = default;

QStringList StartupNotifications::messages()
{
    if (!m_connection)
        return m_messages;
    Display *display = m_connection->display();
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    // Syncing first brings in every event the server has queued so far.
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.format != 8)
            continue;
        // A begin message throws away any unfinished one before collecting its bytes.
        if (event.xclient.message_type == begin)
            m_partial.clear();
        else if (event.xclient.message_type != more)
            continue;
        // A payload without a NUL leaves the message open for the next continuation.
        for (int i = 0; i < 20; ++i) {
            const char c = event.xclient.data.b[i];
            if (c == '\0') {
                m_messages << QString::fromUtf8(m_partial);
                m_partial.clear();
                break;
            }
            m_partial += c;
        }
    }
    return m_messages;
}
