#include "tests/support/window_ping_probe.h"

#include "tests/support/timing.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr qint64 intervalNs = 1'000'000;
constexpr qint64 slowNs = 2 * intervalNs;

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return a;
}

} // namespace

struct WindowPingProbe::Connection {
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t protocols = 0;
    xcb_atom_t ping = 0;
};

WindowPingProbe::WindowPingProbe(quint32 window, QObject *parent)
    : QObject(parent)
    , m_x(std::make_unique<Connection>())
    , m_window(window)
{
    int screenNumber = 0;
    m_x->c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_x->c))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_x->c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    m_x->root = screens.data->root;
    m_x->protocols = atom(m_x->c, "WM_PROTOCOLS");
    m_x->ping = atom(m_x->c, "_NET_WM_PING");
    // The answer goes to the root window, to whoever listens to its children.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_x->c, m_x->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_x->c);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_connected = m_x->protocols && m_x->ping && m_wakeFd >= 0;
    if (!m_connected)
        return;
    m_resetNs = steadyNs();
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

WindowPingProbe::~WindowPingProbe()
{
    if (m_thread.joinable()) {
        m_running = false;
        const uint64_t one = 1;
        (void)!write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    if (m_x->c)
        xcb_disconnect(m_x->c);
}

void WindowPingProbe::reset()
{
    std::lock_guard locker(m_lock);
    m_answers.clear();
    m_resetNs = steadyNs();
}

double WindowPingProbe::longestAnswerMs() const
{
    std::lock_guard locker(m_lock);
    qint64 longest = m_answers.isEmpty() ? 0 : *std::max_element(m_answers.cbegin(), m_answers.cend());
    if (m_pendingSinceNs)
        longest = std::max(longest, steadyNs() - std::max(m_pendingSinceNs, m_resetNs));
    return double(longest) / 1e6;
}

double WindowPingProbe::medianAnswerMs() const
{
    std::lock_guard locker(m_lock);
    QList<qint64> sorted = m_answers;
    std::sort(sorted.begin(), sorted.end());
    return sorted.isEmpty() ? -1 : double(sorted[sorted.size() / 2]) / 1e6;
}

double WindowPingProbe::quietForMs() const
{
    std::lock_guard locker(m_lock);
    const qint64 now = steadyNs();
    if (m_pendingSinceNs && now - m_pendingSinceNs > slowNs)
        return 0;
    return double(now - std::max(m_lastSlowNs, m_resetNs)) / 1e6;
}

int WindowPingProbe::answers() const
{
    std::lock_guard locker(m_lock);
    return int(m_answers.size());
}

void WindowPingProbe::run()
{
    xcb_connection_t *c = m_x->c;
    const int fd = xcb_get_file_descriptor(c);
    uint32_t serial = 0;
    while (m_running) {
        // One ping, then its answer.
        xcb_client_message_event_t ping{};
        ping.response_type = XCB_CLIENT_MESSAGE;
        ping.format = 32;
        ping.window = m_window;
        ping.type = m_x->protocols;
        ping.data.data32[0] = m_x->ping;
        ping.data.data32[1] = ++serial;
        ping.data.data32[2] = m_window;
        const qint64 sent = steadyNs();
        {
            std::lock_guard locker(m_lock);
            m_pendingSinceNs = sent;
        }
        xcb_send_event(c, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&ping));
        xcb_flush(c);

        bool answered = false;
        while (m_running && !answered) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
                // The only request that can fail is the ping: the window is gone.
                if (event->response_type == 0)
                    m_running = false;
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
                    answered = answered ||
                               (message->data.data32[0] == m_x->ping && message->data.data32[1] == serial);
                }
                free(event);
            }
            if (xcb_connection_has_error(c)) {
                m_running = false;
                break;
            }
            if (answered)
                break;
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            poll(fds, 2, -1);
        }
        if (!answered)
            break;
        const qint64 now = steadyNs();
        {
            std::lock_guard locker(m_lock);
            m_pendingSinceNs = 0;
            if (sent >= m_resetNs)
                m_answers.append(now - sent);
            if (now - sent > slowNs)
                m_lastSlowNs = now;
        }
        Q_EMIT this->answered();

        // The next ping a millisecond after this one was sent.
        const qint64 next = sent + intervalNs;
        qint64 left = next - steadyNs();
        while (m_running && left > 0) {
            pollfd wake{m_wakeFd, POLLIN, 0};
            timespec timeout{0, long(left)};
            ppoll(&wake, 1, &timeout, nullptr);
            left = next - steadyNs();
        }
    }
}
