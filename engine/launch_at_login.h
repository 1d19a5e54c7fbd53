#pragma once

class LoginItemService;

// Registers (true) or unregisters (false) Velmora as a login item. Failures
// are only logged.
void setLaunchAtLogin(bool enabled);
void setLaunchAtLogin(bool enabled, LoginItemService &service);
