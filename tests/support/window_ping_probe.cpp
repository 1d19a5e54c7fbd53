/*
 * Times _NET_WM_PING round trips to one window from a thread of its own. Only one ping is in
 * flight at a time. The next ping goes out 1 ms after the previous one was sent, or at once when
 * the answer took longer. Each answer is stored in nanoseconds under m_lock, alongside the pending
 * ping's send time and the time of the last slow answer. reset() moves m_resetNs forward, which
 * filters out answers to pings sent before it.
 */
#include "tests/support/window_ping_probe.h"

#include "tests/support/timing.h"
#include "tests/support/x_root_connection.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The spacing is measured from one ping's sending to the next.
constexpr qint64 intervalNs = 1'000'000;
// Half a frame: an answer slower than this is a program at work, not at rest.
constexpr qint64 slowNs = 8'000'000;

} // namespace

WindowPingProbe::WindowPingProbe(quint32 window, QObject *parent)
    : QObject(parent)
    // Qt sends its answer to the root window, for whoever listens to its structure.
    , m_x(std::make_unique<XRootConnection>(XCB_EVENT_MASK_STRUCTURE_NOTIFY))
    , m_window(window)
{
    if (!m_x->isOpen())
        return;
    m_protocols = m_x->atom("WM_PROTOCOLS");
    m_ping = m_x->atom("_NET_WM_PING");
    m_connected = m_protocols && m_ping;
    if (!m_connected)
        return;
    // Set before the thread starts, so the first answers count and quietForMs() counts from
    // construction.
    m_resetNs = steadyNs();
    m_thread = std::thread([this] { run(); });
}

WindowPingProbe::~WindowPingProbe()
{
    // Stopping wakes run() from whichever wait it is in, so the join can finish.
    m_x->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void WindowPingProbe::reset()
{
    std::lock_guard locker(m_lock);
    m_answers.clear();
    // A ping already in flight keeps its earlier send time, so its answer will not be stored.
    m_resetNs = steadyNs();
}

double WindowPingProbe::longestAnswerMs() const
{
    std::lock_guard locker(m_lock);
    // A pending ping counts only from the reset on. Example: sent at 10 ms, reset at 12 ms, now 20
    // ms gives 8 ms.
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
    // For an even count this takes the upper middle: with 4 answers, index 2. The result is -1
    // when there is none.
    return sorted.isEmpty() ? -1 : double(sorted[sorted.size() / 2]) / 1e6;
}

double WindowPingProbe::quietForMs() const
{
    std::lock_guard locker(m_lock);
    const qint64 now = steadyNs();
    // A ping unanswered for more than 8 ms means the program is busy right now, so the quiet time
    // is 0.
    if (m_pendingSinceNs && now - m_pendingSinceNs > slowNs)
        return 0;
    // Example: last slow answer at 100 ms, reset at 50 ms, now 130 ms gives 30 ms.
    return double(now - std::max(m_lastSlowNs, m_resetNs)) / 1e6;
}

int WindowPingProbe::answers() const
{
    std::lock_guard locker(m_lock);
    return int(m_answers.size());
}

void WindowPingProbe::run()
{
    xcb_connection_t *c = m_x->connection();
    uint32_t serial = 0;
    while (!m_x->isStopped()) {
        // One ping, then its answer.
        xcb_client_message_event_t ping{};
        ping.response_type = XCB_CLIENT_MESSAGE;
        ping.format = 32;
        ping.window = m_window;
        ping.type = m_protocols;
        ping.data.data32[0] = m_ping;
        // The serial rises with each ping, so a late answer to an older ping never matches.
        ping.data.data32[1] = ++serial;
        ping.data.data32[2] = m_window;
        const qint64 sent = steadyNs();
        {
            std::lock_guard locker(m_lock);
            // Marked pending before sending, so the wait is counted from the moment of sending.
            m_pendingSinceNs = sent;
        }
        xcb_send_event(c, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&ping));
        xcb_flush(c);

        bool answered = false;
        bool gone = false;
        while (!m_x->isStopped() && !answered && !gone) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
                // The only request that can fail is the ping: the window is gone.
                gone = gone || event->response_type == 0;
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
                    // An answer must carry the ping atom and this ping's serial.
                    answered =
                        answered || (message->data.data32[0] == m_ping && message->data.data32[1] == serial);
                }
                free(event);
            }
            gone = gone || xcb_connection_has_error(c);
            if (!answered && !gone)
                m_x->wait(-1);
        }
        // If the probe was stopped, the window is gone or the connection failed, the thread ends.
        if (!answered)
            return;
        const qint64 now = steadyNs();
        {
            std::lock_guard locker(m_lock);
            m_pendingSinceNs = 0;
            // Answers to pings sent before reset() are dropped.
            if (sent >= m_resetNs)
                m_answers.append(now - sent);
            // This is checked even for dropped answers; quietForMs() takes the later of this stamp
            // and the reset.
            if (now - sent > slowNs)
                m_lastSlowNs = now;
        }
        Q_EMIT this->answered();

        // The next ping a millisecond after this one was sent.
        for (qint64 left = sent + intervalNs - steadyNs(); !m_x->isStopped() && left > 0;
             left = sent + intervalNs - steadyNs())
            m_x->wait(left);
    }
}
