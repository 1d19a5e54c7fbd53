#pragma once

#include <QString>

#include <memory>

class X11Connection;

// Presses keys on the X server through XTEST from the test itself, for timing
// where starting xdotool would swamp what is measured.
class XTestKeyboard
{
public:
    XTestKeyboard();
    ~XTestKeyboard();

    bool isOpen() const { return m_connection != nullptr; }
    // keysymName as xdotool spells it ("Control_L"); sent to the server at once.
    bool setKeyDown(const QString &keysymName, bool down);

private:
    std::unique_ptr<X11Connection> m_connection;
};
