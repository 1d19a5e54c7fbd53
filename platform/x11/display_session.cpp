#include "platform/x11/display_session.h"

namespace DisplaySession {

bool isWayland(const QProcessEnvironment &environment)
{
    // The session manager's word first: a nested X server under Wayland is an X11 session.
    const QString type = environment.value(QStringLiteral("XDG_SESSION_TYPE")).toLower();
    if (type == QLatin1String("wayland"))
        return true;
    if (type == QLatin1String("x11"))
        return false;
    return !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

} // namespace DisplaySession
