/*
 * Records top-level window maps on the test desktop from a background thread, and answers callers'
 * questions about windows. Two X connections keep the jobs apart: m_watch receives root
 * substructure events in run(), and m_ask serves atom lookups, tree queries and close requests
 * from the callers' threads. The constructor starts the thread only when both connections opened
 * and all three atoms resolved. run() appends each map to m_mapped under m_lock, and the query
 * methods read it under the same lock. The destructor stops m_watch and joins the thread.
 */
#include "tests/support/window_map_watch.h"

#include "tests/support/timing.h"
#include "tests/support/x_root_connection.h"

#include <QFile>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Reads the first 32-bit CARDINAL of the window's pid property. It returns 0 when the property is
// missing, has another type, or the request fails.
qint64 pidOf(xcb_connection_t *c, xcb_window_t window, xcb_atom_t pidAtom)
{
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    qint64 pid = 0;
    if (reply && xcb_get_property_value_length(reply) >= 4)
        pid = *static_cast<const quint32 *>(xcb_get_property_value(reply));
    free(reply);
    return pid;
}

// The position is relative to the window's parent, which is the root window for the top-level
// windows asked about here. On a failed request the result is an empty QRect.
QRect geometryOf(xcb_connection_t *c, xcb_window_t window)
{
    xcb_get_geometry_reply_t *reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    QRect rect;
    if (reply)
        rect = QRect(reply->x, reply->y, reply->width, reply->height);
    free(reply);
    return rect;
}

} // namespace

WindowMapWatch::WindowMapWatch(QObject *parent)
    : QObject(parent)
    , m_watch(std::make_unique<XRootConnection>(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY))
    , m_ask(std::make_unique<XRootConnection>(XCB_EVENT_MASK_NO_EVENT))
{
    // On failure m_connected stays false and no thread starts, so the queries return nothing.
    if (!m_watch->isOpen() || !m_ask->isOpen())
        return;
    m_pidAtom = m_ask->atom("_NET_WM_PID");
    m_protocols = m_ask->atom("WM_PROTOCOLS");
    m_deleteWindow = m_ask->atom("WM_DELETE_WINDOW");
    // atom() yields XCB_ATOM_NONE, which is 0, when interning fails, so one unresolved atom keeps
    // the watch disconnected.
    m_connected = m_pidAtom && m_protocols && m_deleteWindow;
    if (m_connected)
        m_thread = std::thread([this] { run(); });
}

WindowMapWatch::~WindowMapWatch()
{
    // stop() must come before join(): it wakes run() from its unbounded wait, and without it the
    // join would block forever.
    m_watch->stop();
    if (m_thread.joinable())
        m_thread.join();
}

QList<WindowMapWatch::Mapped> WindowMapWatch::mapped() const
{
    std::lock_guard locker(m_lock);
    // Returns a copy, so the caller can iterate it without holding the lock.
    return m_mapped;
}

std::optional<WindowMapWatch::Mapped> WindowMapWatch::firstWindowOf(qint64 pid) const
{
    std::lock_guard locker(m_lock);
    // m_mapped is in the order the map notifications arrived, so the first match is the earliest
    // mapped. Override-redirect pop-ups are skipped.
    for (const Mapped &m : m_mapped) {
        if (!m.overrideRedirect && isOrDescendsFrom(m.pid, pid))
            return m;
    }
    return std::nullopt;
}

bool WindowMapWatch::isOrDescendsFrom(qint64 pid, qint64 ancestor)
{
    // Follows the parent chain for at most 8 levels, and stops at pid 1 or 0. Example: a wrapper
    // 100 starts 200; for (200, 100), /proc/200/stat gives ppid 100, and the next pass matches.
    for (int depth = 0; pid > 1 && depth < 8; ++depth) {
        if (pid == ancestor)
            return true;
        // "pid (comm) state ppid ...", where comm may hold spaces and parentheses.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process that has already exited has no stat file, which ends the walk with false.
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        // Splitting after the last ')' plus its space copes with odd command names. For "42 (a) b)
        // S 7 …" the rest is "S 7 …", so fields[1] is "7".
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // A malformed line yields 0, which ends the loop.
        pid = fields.size() > 1 ? fields[1].toLongLong() : 0;
    }
    return false;
}

// Asks the server synchronously on m_ask. Only direct root children whose pid equals pid exactly
// are returned, not those of descendant processes, and mappedNs stays 0.
QList<WindowMapWatch::Mapped> WindowMapWatch::existingWindowsOf(qint64 pid) const
{
    QList<Mapped> windows;
    if (!m_connected)
        return windows;
    xcb_connection_t *c = m_ask->connection();
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, m_ask->root()), nullptr);
    if (!tree)
        return windows;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        if (pidOf(c, children[i], m_pidAtom) != pid)
            continue;
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        if (!attributes)
            continue;
        Mapped m;
        m.window = children[i];
        m.pid = pid;
        m.overrideRedirect = attributes->override_redirect;
        m.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        m.geometry = geometryOf(c, children[i]);
        free(attributes);
        windows.append(m);
    }
    free(tree);
    return windows;
}

void WindowMapWatch::askToClose(quint32 window) const
{
    if (!m_connected)
        return;
    // A WM_PROTOCOLS client message whose first datum is WM_DELETE_WINDOW, stamped with
    // CurrentTime.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = m_protocols;
    message.data.data32[0] = m_deleteWindow;
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask, X delivers the event to the client that created the window.
    xcb_send_event(m_ask->connection(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&message));
    // Nothing waits for a reply here, so the flush is what actually sends the request.
    xcb_flush(m_ask->connection());
}

void WindowMapWatch::run()
{
    xcb_connection_t *c = m_watch->connection();
    while (!m_watch->isStopped()) {
        // Drains every queued event before blocking again.
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            // Masking off the high bit also counts events sent by other clients.
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                // The stamp is taken before the pid and geometry round trips, so their latency
                // does not enter mappedNs.
                const qint64 now = steadyNs();
                const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
                Mapped m;
                m.window = map->window;
                m.overrideRedirect = map->override_redirect;
                m.viewable = true;
                m.mappedNs = now;
                // These replies are awaited on the watch connection; events arriving meanwhile
                // stay queued for the next poll.
                m.pid = pidOf(c, map->window, m_pidAtom);
                m.geometry = geometryOf(c, map->window);
                {
                    std::lock_guard locker(m_lock);
                    m_mapped.append(m);
                }
                // Emitted outside the lock, from the watch thread.
                Q_EMIT windowMapped();
            } else if ((event->response_type & 0x7f) == XCB_UNMAP_NOTIFY) {
                Q_EMIT windowUnmapped();
            }
            free(event);
        }
        // On a connection error the thread ends, and no later maps are recorded.
        if (xcb_connection_has_error(c))
            return;
        // Waits without a time limit, until the server sends something or stop() is called.
        m_watch->wait(-1);
    }
}
