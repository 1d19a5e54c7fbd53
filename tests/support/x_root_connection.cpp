/*
 * Opens an xcb connection to the default display, selects rootEvents on its screen's root window,
 * and creates an eventfd that wait() also polls, so stop() can wake a waiting thread. m_open holds
 * only when the event selection and the eventfd both succeeded. The destructor disconnects
 * whatever xcb_connect returned, even when it returned a failed connection.
 */
#include "tests/support/x_root_connection.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

XRootConnection::XRootConnection(quint32 rootEvents)
{
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Steps the screen iterator to the screen the display names.
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    const uint32_t mask = rootEvents;
    // A checked request, so a failed selection is reported here rather than as a later event.
    const xcb_void_cookie_t selected =
        xcb_change_window_attributes_checked(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_generic_error_t *error = xcb_request_check(m_connection, selected);
    // Non-blocking, so a write in stop() never blocks.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_open = !error && m_wakeFd >= 0;
    free(error);
}

XRootConnection::~XRootConnection()
{
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    if (m_connection)
        xcb_disconnect(m_connection);
}

quint32 XRootConnection::atom(const char *name) const
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const quint32 a = reply ? reply->atom : quint32(XCB_ATOM_NONE);
    free(reply);
    return a;
}

void XRootConnection::wait(qint64 timeoutNs) const
{
    // Neither fd is drained here, so after stop() every later wait returns at once; callers check
    // isStopped().
    pollfd fds[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    // Example: 1'500'000 ns becomes {0 s, 1'500'000 ns}. A negative value passes no timeout at
    // all.
    const timespec timeout{time_t(timeoutNs / 1'000'000'000), long(timeoutNs % 1'000'000'000)};
    ppoll(fds, 2, timeoutNs < 0 ? nullptr : &timeout, nullptr);
}

void XRootConnection::stop()
{
    // Set before the write, so a thread woken by the write already sees the flag.
    m_stopped = true;
    const uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
}
