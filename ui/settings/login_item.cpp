/*
 * Forwards the QML request to the engine's launch-at-login function.
 */
#include "ui/settings/login_item.h"

#include "engine/launch_at_login.h"

void LoginItem::setLaunchAtLogin(bool enabled)
{
    ::setLaunchAtLogin(enabled);
}
