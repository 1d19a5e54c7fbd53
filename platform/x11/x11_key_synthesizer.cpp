/*
 * Posts one key stroke with the chosen modifiers through XTEST on a connection that is opened at
 * first use and then kept. Modifiers the user holds are released for the stroke and pressed again
 * after it. The server time before and after the stroke is recorded in SyntheticKeyLog, so the key
 * monitors skip those keys.
 */
#include "platform/x11/x11_key_synthesizer.h"

#include "platform/x11/key_codes.h"
#include "platform/x11/synthetic_key_log.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_key_translation.h"

#include <QList>

#include "platform/x11/x11_headers.h"

X11KeySynthesizer::X11KeySynthesizer(QString displayName)
    : m_displayName(std::move(displayName))
{
}

X11KeySynthesizer::~X11KeySynthesizer() = default;

bool X11KeySynthesizer::postKeyStroke(int keyCode, quint64 modifierFlags)
{
    if (!m_connection) {
        m_connection = X11Connection::open(m_displayName);
        if (!m_connection)
            return false;
    }
    // A display without XTEST drops the connection, so every later call opens a new one and checks
    // again.
    if (!m_connection->hasXTest()) {
        m_connection.reset();
        return false;
    }
    Display *display = m_connection->display();

    const XKeyCode key = XKeysymToKeycode(display, X11KeyTranslation::keysymForKeyCode(keyCode));
    // Fails before any key is sent when the keyboard map has no keycode for the key or for a
    // requested modifier.
    if (!key)
        return false;
    QList<XKeyCode> modifiers;
    for (const quint64 flag : {ModifierFlag::control, ModifierFlag::shift, ModifierFlag::option,
                               ModifierFlag::command, ModifierFlag::function}) {
        if (!(modifierFlags & flag))
            continue;
        const XKeyCode modifier = XKeysymToKeycode(display, X11KeyTranslation::keysymForModifierFlag(flag));
        if (!modifier)
            return false;
        modifiers.append(modifier);
    }

    const quint32 start = m_connection->serverTime();

    // Modifiers the user still holds would turn Control+V into Alt+Control+V
    // and the like, which pastes nothing.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    QList<XKeyCode> held;
    if (XModifierKeymap *map = XGetModifierMapping(display)) {
        // The modifier map holds 8 rows of max_keypermod keycodes; a 0 marks an empty slot, and a
        // keycode that appears in several rows is kept once.
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            const XKeyCode modifier = map->modifiermap[i];
            if (modifier && (keys[modifier / 8] & (1 << (modifier % 8))) && !held.contains(modifier))
                held.append(modifier);
        }
        XFreeModifiermap(map);
    }

    // Order: release the held modifiers, press the requested ones, tap the key, release the
    // requested ones in reverse, then press the held ones again.
    for (const XKeyCode modifier : held)
        XTestFakeKeyEvent(display, modifier, False, CurrentTime);
    for (const XKeyCode modifier : modifiers)
        XTestFakeKeyEvent(display, modifier, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    for (const XKeyCode modifier : held)
        XTestFakeKeyEvent(display, modifier, True, CurrentTime);
    // Waits until the server has processed every fake event, so end is read after they have all
    // happened.
    XSync(display, False);

    const quint32 end = m_connection->serverTime();
    SyntheticKeyLog::record(start, end);
    return true;
}
