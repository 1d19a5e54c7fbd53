#pragma once

#include "platform/x11/input_access.h"

#include <QString>

// Trusted when the X display answers and offers XInput 2.1 or later (to watch
// keys) and XTEST (to synthesise them). A Wayland session without those is not.
class X11InputAccess : public InputAccess
{
public:
    // displayName empty: $DISPLAY.
    explicit X11InputAccess(QString displayName = {});
    bool isTrusted() override;

private:
    QString m_displayName;
};
