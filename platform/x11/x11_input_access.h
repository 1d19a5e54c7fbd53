#pragma once

#include "platform/x11/display_session.h"
#include "platform/x11/input_access.h"

#include <QString>

#include <optional>

// Trusted when the X display answers and offers XInput 2.1 or later (to watch
// keys) and XTEST (to synthesise them), and the session is not Wayland: there
// XWayland offers both, but only for X windows.
// A display's extensions do not change while it runs, so once it has answered
// the answer is kept: a check before a recording costs no X connection.
class X11InputAccess : public InputAccess
{
public:
    // displayName empty: $DISPLAY.
    explicit X11InputAccess(QString displayName = {}, bool waylandSession = DisplaySession::isWayland());
    bool isTrusted() override;

private:
    QString m_displayName;
    bool m_waylandSession;
    std::optional<bool> m_answer;
};
