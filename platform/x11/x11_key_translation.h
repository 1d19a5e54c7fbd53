#pragma once

#include <QtGlobal>

// Translation between X11 keysyms and the key codes and modifier flags of
// platform/key_codes.h. Letters match in either case.
namespace X11KeyTranslation {

// The ModifierFlag bit a modifier key's keysym stands for; 0 for other keys.
quint64 modifierFlagForKeysym(quint32 keysym);
// KeyCode::* for the keys Velmora knows; KeyCode::other for the rest.
int keyCodeForKeysym(quint32 keysym);

// The keysym to synthesise for a KeyCode::* or a single ModifierFlag bit; 0 when none.
quint32 keysymForKeyCode(int keyCode);
quint32 keysymForModifierFlag(quint64 flag);

} // namespace X11KeyTranslation
