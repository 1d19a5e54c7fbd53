/*
 * Sets X11 properties on a window so that window managers keep it on every desktop, sticky and out
 * of taskbars and pagers.
 */
#include "platform/keep_on_all_workspaces.h"

#include <QGuiApplication>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

void keepOnAllWorkspaces(QWindow *window)
{
    // With no application, or on a non-X11 platform, there is no display, and the function does
    // nothing.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    if (!display)
        return;
    // winId() creates the native window if it does not exist yet, so the properties can be set
    // before the window is shown.
    const ::Window id = window->winId();

    // Window managers read both properties when the window is mapped.
    const long allDesktops = 0xFFFFFFFF;
    // Format-32 data is passed to Xlib as longs, one item here.
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&allDesktops), 1);
    const long states[] = {
        long(XInternAtom(display, "_NET_WM_STATE_STICKY", False)),
        long(XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False)),
        long(XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)),
    };
    // Appending keeps any states already set and adds these three atoms.
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<const unsigned char *>(states), 3);
    // Flushing sends the requests before the window is mapped.
    XFlush(display);
}
