#pragma once

#include "platform/x11/window_activation.h"

// On X11 the token is a startup-notification id: it is put on the window
// (_NET_STARTUP_ID), its launch time goes with the activation request, and
// the launch is reported complete. On Wayland it is handed to Qt's
// xdg-activation support. Elsewhere the token is ignored.
class DesktopWindowActivation : public WindowActivation
{
public:
    void activate(QWindow *window, const QString &activationToken) override;
};
