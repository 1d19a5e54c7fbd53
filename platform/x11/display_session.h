#pragma once

#include <QProcessEnvironment>

// What kind of graphical session Velmora runs in. In a Wayland session it only
// reaches XWayland, which neither reports keys typed into Wayland windows nor
// delivers synthetic keys to them: the hotkey and the paste cannot work there.
namespace DisplaySession {

bool isWayland(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

} // namespace DisplaySession
