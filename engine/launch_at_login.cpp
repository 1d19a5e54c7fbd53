/*
 * Registers or unregisters through a login item service and logs the outcome; the XDG autostart
 * item is used unless another service is passed.
 */
#include "engine/launch_at_login.h"

#include "platform/core/log.h"
#include "platform/desktop/xdg_autostart_login_item.h"

void setLaunchAtLogin(bool enabled)
{
    XdgAutostartLoginItem item;
    setLaunchAtLogin(enabled, item);
}

void setLaunchAtLogin(bool enabled, LoginItemService &service)
{
    // An empty string from the service means success; any other text is the failure reason that
    // gets logged.
    const QString failure = enabled ? service.registerItem() : service.unregisterItem();
    if (failure.isEmpty()) {
        vlog::info(lcLoginItem, enabled ? "Registered as login item" : "Unregistered login item");
        return;
    }
    vlog::error(lcLoginItem, "Failed to %s: %s",
                vlog::Public{enabled ? QStringLiteral("register") : QStringLiteral("unregister")}, failure);
}
