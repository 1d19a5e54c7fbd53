#pragma once

#include "tests/support/desktop_windows.h"
#include "tests/support/event_loop_wait.h"

#include <QGuiApplication>
#include <QWidget>

// Gives a window of this process the keyboard focus as a click would; false
// when it did not come within 5 s. Velmora's window took the focus with a
// later timestamp than this process has seen, so the X server would ignore
// Qt's own request alone.
inline bool focusField(QWidget &field)
{
    DesktopWindows::xdotool({QStringLiteral("windowfocus"), QString::number(field.winId())});
    field.activateWindow();
    field.setFocus();
    return EventLoopWait([&] { return field.isActiveWindow(); })
        .on(qApp, &QGuiApplication::focusWindowChanged)
        .wait(5000);
}
