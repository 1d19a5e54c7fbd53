/*
 * Sends fake key presses and releases through XTEST; the constructor drops the connection when the
 * server lacks XTEST, which makes isOpen() false.
 */
#include "tests/support/xtest_keyboard.h"

#include "platform/x11/x11_connection.h"

#include "platform/x11/x11_headers.h"

XTestKeyboard::XTestKeyboard()
    : m_connection(X11Connection::open({}))
{
    if (m_connection && !m_connection->hasXTest())
        m_connection.reset();
}

XTestKeyboard::~XTestKeyboard() = default;

bool XTestKeyboard::setKeyDown(const QString &keysymName, bool down)
{
    if (!m_connection)
        return false;
    Display *display = m_connection->display();
    const KeySym keysym = XStringToKeysym(keysymName.toLatin1().constData());
    const XKeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    // An unknown name, or a keysym with no keycode in the current map, returns false without
    // sending anything.
    if (!keycode)
        return false;
    XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
    XFlush(display);
    return true;
}
