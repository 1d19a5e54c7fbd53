#include "platform/x11/x11_input_access.h"

#include "platform/x11/x11_connection.h"

X11InputAccess::X11InputAccess(QString displayName, bool waylandSession)
    : m_displayName(std::move(displayName))
    , m_waylandSession(waylandSession)
{
}

bool X11InputAccess::isTrusted()
{
    if (m_waylandSession)
        return false;
    if (!m_answer) {
        // A display that cannot be reached yet is asked again next time.
        const auto connection = X11Connection::open(m_displayName);
        if (!connection)
            return false;
        m_answer = connection->xinput21Opcode() != 0 && connection->hasXTest();
    }
    return *m_answer;
}
