#include "platform/x11/desktop_window_activation.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QWindow>

#include "platform/x11/x11_headers.h"

namespace {

// The launch time a startup id ends with ("..._TIME<server time>"); 0 without one.
unsigned long launchTime(const QByteArray &startupId)
{
    static const QRegularExpression time(QStringLiteral("_TIME([0-9]+)$"));
    const QRegularExpressionMatch match = time.match(QString::fromLatin1(startupId));
    return match.hasMatch() ? match.captured(1).toULong() : 0;
}

// A startup-notification message: the text in 20-byte client messages to the
// root window, the first of type _NET_STARTUP_INFO_BEGIN, the rest
// _NET_STARTUP_INFO, ending with a zero byte.
void sendStartupMessage(Display *display, Window from, const QByteArray &text)
{
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    const QByteArray bytes = text + '\0';
    for (qsizetype offset = 0; offset < bytes.size(); offset += 20) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = from;
        event.xclient.message_type = offset == 0 ? begin : more;
        event.xclient.format = 8;
        const QByteArray chunk = bytes.mid(offset, 20);
        std::copy(chunk.cbegin(), chunk.cend(), event.xclient.data.b);
        XSendEvent(display, DefaultRootWindow(display), False, PropertyChangeMask, &event);
    }
}

// A value of a startup message, quoted as the protocol asks.
QByteArray quoted(const QByteArray &value)
{
    QByteArray out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

void activateX11(Display *display, QWindow *window, const QByteArray &startupId)
{
    const Window id = static_cast<Window>(window->winId());
    const Atom startupAtom = XInternAtom(display, "_NET_STARTUP_ID", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, id, startupAtom, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(startupId.constData()), int(startupId.size()));
    window->show();
    window->raise();
    window->requestActivate();
    // Qt asks with the time of our own last event; the launch's time is the
    // user's click, which is what lets the window to the front.
    if (const unsigned long time = launchTime(startupId)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = id;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1; // from an application
        event.xclient.data.l[1] = long(time);
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureNotifyMask | SubstructureRedirectMask, &event);
    }
    sendStartupMessage(display, id, "remove: ID=" + quoted(startupId));
    XFlush(display);
}

} // namespace

void DesktopWindowActivation::activate(QWindow *window, const QString &activationToken)
{
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    if (!activationToken.isEmpty()) {
        if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            activateX11(x11->display(), window, activationToken.toUtf8());
            return;
        }
        if (QGuiApplication::platformName() == QLatin1String("wayland"))
            qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8()); // Qt takes it on the next activation
    }
    window->show();
    window->raise();
    window->requestActivate();
}

std::unique_ptr<WindowActivation> WindowActivation::createSystem()
{
    return std::make_unique<DesktopWindowActivation>();
}
