#pragma once

#include "platform/x11/key_codes.h"

#include <QFlags>

// One keyboard event as the key monitors report it.
struct KeyEvent {
    enum class Type {
        flagsChanged = 0x1, // a modifier key went down or up
        keyDown = 0x2,      // any other key went down
    };
    Q_DECLARE_FLAGS(Types, Type)

    Type type = Type::keyDown;
    // KeyCode::* for the keys Velmora knows, KeyCode::other for the rest.
    int keyCode = KeyCode::other;
    // ModifierFlag bits of the modifiers held once this event has happened.
    quint64 modifierFlags = 0;
    // The same for one key transition whichever monitor reports it, so an event
    // seen both system-wide and in Velmora's own window is recognised; 0 when
    // unknown.
    quint64 identity = 0;

    // identity from the X server's timestamp, the native key code and the direction.
    static quint64 makeIdentity(quint64 serverTime, quint32 nativeKeyCode, bool pressed)
    {
        return ((serverTime & 0xffffffffu) << 9) | ((nativeKeyCode & 0xffu) << 1) | (pressed ? 1u : 0u);
    }
};

Q_DECLARE_OPERATORS_FOR_FLAGS(KeyEvent::Types)
