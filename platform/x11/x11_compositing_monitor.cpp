#include "platform/x11/x11_compositing_monitor.h"

#include "platform/x11/x11_connection.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include "platform/x11/x11_headers.h"
#include <X11/extensions/Xfixes.h>

std::unique_ptr<CompositingMonitor> CompositingMonitor::createSystem(QObject *parent)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return X11CompositingMonitor::open(QString(), parent);
}

std::unique_ptr<X11CompositingMonitor> X11CompositingMonitor::open(const QString &displayName,
                                                                   QObject *parent)
{
    std::unique_ptr<X11Connection> connection = X11Connection::open(displayName);
    if (!connection)
        return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XFixesQueryExtension(connection->display(), &eventBase, &errorBase) ||
        !XFixesQueryVersion(connection->display(), &major, &minor) || major < 1)
        return nullptr;
    return std::unique_ptr<X11CompositingMonitor>(
        new X11CompositingMonitor(std::move(connection), eventBase, parent));
}

X11CompositingMonitor::X11CompositingMonitor(std::unique_ptr<X11Connection> connection, int xfixesEventBase,
                                             QObject *parent)
    : CompositingMonitor(parent)
    , m_connection(std::move(connection))
    , m_xfixesEventBase(xfixesEventBase)
{
    Display *display = m_connection->display();
    const int screen = DefaultScreen(display);
    m_selection =
        XInternAtom(display, QByteArray("_NET_WM_CM_S" + QByteArray::number(screen)).constData(), False);
    // Selecting before the first look leaves no gap in which a change goes unseen.
    XFixesSelectSelectionInput(display, RootWindow(display, screen), m_selection,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    m_active = XGetSelectionOwner(display, m_selection) != None;
    m_notifier = new QSocketNotifier(m_connection->fileDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11CompositingMonitor::readEvents);
    // The round trip above may have queued events that the socket will not announce again.
    readEvents();
}

X11CompositingMonitor::~X11CompositingMonitor() = default;

void X11CompositingMonitor::readEvents()
{
    Display *display = m_connection->display();
    for (;;) {
        bool selectionChanged = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == m_xfixesEventBase + XFixesSelectionNotify &&
                reinterpret_cast<XFixesSelectionNotifyEvent *>(&event)->selection == m_selection)
                selectionChanged = true;
        }
        if (!selectionChanged)
            return;
        // The owner now, not the one an event named: a compositor may have come and gone since.
        // This round trip can queue further events, which the next pass reads.
        const bool active = XGetSelectionOwner(display, m_selection) != None;
        if (active != m_active) {
            m_active = active;
            Q_EMIT activeChanged(active);
        }
    }
}
