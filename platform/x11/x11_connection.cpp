#include "platform/x11/x11_connection.h"

#include "platform/x11/x11_connection_loss.h"

#include "platform/x11/x11_headers.h"

std::unique_ptr<X11Connection> X11Connection::open(const QString &displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    Display *display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display)
        return nullptr;
    std::unique_ptr<X11Connection> connection(new X11Connection(display));
    X11ConnectionLoss::survive(display, &connection->m_lost);
    return connection;
}

X11Connection::~X11Connection()
{
    if (m_timeWindow)
        XDestroyWindow(m_display, m_timeWindow);
    X11ConnectionLoss::forget(m_display);
    XCloseDisplay(m_display);
}

int X11Connection::fileDescriptor() const
{
    return ConnectionNumber(m_display);
}

int X11Connection::xinput21Opcode() const
{
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(m_display, "XInputExtension", &opcode, &event, &error))
        return 0;
    int major = 2, minor = 2;
    if (XIQueryVersion(m_display, &major, &minor) != Success)
        return 0;
    if (major < 2 || (major == 2 && minor < 1))
        return 0;
    return opcode;
}

bool X11Connection::hasXTest() const
{
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(m_display, &event, &error, &major, &minor);
}

quint32 X11Connection::serverTime()
{
    if (!m_timeWindow) {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        m_timeWindow = XCreateWindow(m_display, DefaultRootWindow(m_display), -10, -10, 1, 1, 0,
                                     CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attributes);
        if (!m_timeWindow)
            return 0;
    }
    const Atom atom = XInternAtom(m_display, "_VELMORA_TIMESTAMP", False);
    XChangeProperty(m_display, m_timeWindow, atom, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    // The server sends the change's event before the round trip's reply, so it
    // is queued once XSync returns; waiting for it instead would wait for ever
    // on a lost connection.
    XSync(m_display, False);
    XEvent event;
    if (m_lost || !XCheckWindowEvent(m_display, m_timeWindow, PropertyChangeMask, &event))
        return 0;
    return static_cast<quint32>(event.xproperty.time);
}
