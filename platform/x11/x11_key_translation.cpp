/*
 * Maps between X keysyms and the app's KeyCode and ModifierFlag values in both directions, for the
 * key monitors and the synthesizer.
 */
#include "platform/x11/x11_key_translation.h"

#include "platform/x11/key_codes.h"

#include "platform/x11/x11_headers.h"

namespace X11KeyTranslation {
namespace {
// XF86XK_Fn; the header spells it with a macro it undefines at its end.
constexpr quint32 keysymFn = 0x100811d0;
} // namespace

quint64 modifierFlagForKeysym(quint32 keysym)
{
    // Left and right variants give one flag, and Meta counts as option just as Alt does.
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
        return ModifierFlag::shift;
    case XK_Control_L:
    case XK_Control_R:
        return ModifierFlag::control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return ModifierFlag::option;
    case XK_Super_L:
    case XK_Super_R:
        return ModifierFlag::command;
    case keysymFn:
        return ModifierFlag::function;
    default:
        return 0;
    }
}

int keyCodeForKeysym(quint32 keysym)
{
    // Both cases of a letter give one code, so V and v both read as KeyCode::v.
    switch (keysym) {
    case XK_v:
    case XK_V:
        return KeyCode::v;
    case XK_t:
    case XK_T:
        return KeyCode::t;
    case XK_Return:
        return KeyCode::returnKey;
    case XK_space:
        return KeyCode::space;
    case XK_Escape:
        return KeyCode::escape;
    default:
        return KeyCode::other;
    }
}

quint32 keysymForKeyCode(int keyCode)
{
    // Letters are synthesised with their lowercase keysym; because the reverse map accepts either
    // case, keyCodeForKeysym(keysymForKeyCode(c)) returns c for each code listed here.
    switch (keyCode) {
    case KeyCode::v:
        return XK_v;
    case KeyCode::t:
        return XK_t;
    case KeyCode::returnKey:
        return XK_Return;
    case KeyCode::space:
        return XK_space;
    case KeyCode::escape:
        return XK_Escape;
    default:
        return 0;
    }
}

quint32 keysymForModifierFlag(quint64 flag)
{
    // Only the left-hand keysym is synthesised. A value with several bits set, or 0, gives 0,
    // which canProduceModifier treats as not producible.
    switch (flag) {
    case ModifierFlag::shift:
        return XK_Shift_L;
    case ModifierFlag::control:
        return XK_Control_L;
    case ModifierFlag::option:
        return XK_Alt_L;
    case ModifierFlag::command:
        return XK_Super_L;
    case ModifierFlag::function:
        return keysymFn;
    default:
        return 0;
    }
}

} // namespace X11KeyTranslation
