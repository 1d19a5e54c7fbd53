#pragma once

#include "platform/x11/input_access.h"

#include <QString>

#include <optional>

// Trusted when the X display answers and offers XInput 2.1 or later (to watch
// keys) and XTEST (to synthesise them). A Wayland session without those is not.
// A display's extensions do not change while it runs, so once it has answered
// the answer is kept: a check before a recording costs no X connection.
class X11InputAccess : public InputAccess
{
public:
    // displayName empty: $DISPLAY.
    explicit X11InputAccess(QString displayName = {});
    bool isTrusted() override;

private:
    QString m_displayName;
    std::optional<bool> m_answer;
};
