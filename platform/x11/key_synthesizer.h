#pragma once

#include <QtGlobal>

// Types keys into whatever window has the keyboard focus.
class KeySynthesizer
{
public:
    virtual ~KeySynthesizer() = default;

    // Presses and releases keyCode (a KeyCode::*) carrying exactly the given
    // ModifierFlag bits, whatever modifiers the user is holding: those are
    // released first and pressed again afterwards. False when nothing could be
    // posted.
    virtual bool postKeyStroke(int keyCode, quint64 modifierFlags) = 0;
};
