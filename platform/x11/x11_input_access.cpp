#include "platform/x11/x11_input_access.h"

#include "platform/x11/x11_connection.h"

X11InputAccess::X11InputAccess(QString displayName)
    : m_displayName(std::move(displayName))
{
}

bool X11InputAccess::isTrusted()
{
    // A fresh connection each time, so a display that comes or goes is noticed.
    const auto connection = X11Connection::open(m_displayName);
    return connection && connection->xinput21Opcode() != 0 && connection->hasXTest();
}
