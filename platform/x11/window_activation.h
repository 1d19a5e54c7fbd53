#pragma once

#include <QString>

#include <memory>

class QWindow;

// Brings one of our windows to the front. A request that came from another
// process (a browser callback, Velmora started again) carries its launcher's
// activation token, which lets the window past a window manager's
// focus-stealing prevention and ends the launcher's busy feedback.
class WindowActivation
{
public:
    virtual ~WindowActivation() = default;
    // Shows window (restored when minimised), raises it and asks for the focus.
    virtual void activate(QWindow *window, const QString &activationToken) = 0;

    // The running desktop's: X11 startup ids, Wayland activation tokens.
    static std::unique_ptr<WindowActivation> createSystem();
};
