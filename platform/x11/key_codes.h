#pragma once

#include <QtGlobal>

// Modifier flag bits, as the hotkey options and the key monitors use them. On
// Linux, Option is Alt and Command is Super.
namespace ModifierFlag {
inline constexpr quint64 shift = 0x20000;
inline constexpr quint64 control = 0x40000;
inline constexpr quint64 option = 0x80000;
inline constexpr quint64 command = 0x100000;
inline constexpr quint64 function = 0x800000;
} // namespace ModifierFlag

// Key codes of the keys the hotkey monitor and the injector care about.
namespace KeyCode {
inline constexpr int v = 9;
inline constexpr int t = 17;
inline constexpr int returnKey = 36;
inline constexpr int space = 49;
inline constexpr int escape = 53;
// Any key Velmora has no code for.
inline constexpr int other = -1;
} // namespace KeyCode
