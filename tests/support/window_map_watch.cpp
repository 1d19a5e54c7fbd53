#include "tests/support/window_map_watch.h"

#include "tests/support/timing.h"

#include <QFile>

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

namespace {

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return a;
}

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

struct WindowMapWatch::Connection {
    xcb_connection_t *watch = nullptr; // the thread's
    xcb_connection_t *ask = nullptr;   // the callers'
    xcb_window_t root = 0;
    xcb_atom_t pid = 0;
    xcb_atom_t protocols = 0;
    xcb_atom_t deleteWindow = 0;
};

WindowMapWatch::WindowMapWatch(QObject *parent)
    : QObject(parent)
    , m_x(std::make_unique<Connection>())
{
    int screenNumber = 0;
    m_x->watch = xcb_connect(nullptr, &screenNumber);
    m_x->ask = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_x->watch) || xcb_connection_has_error(m_x->ask))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_x->watch));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    m_x->root = screens.data->root;
    m_x->pid = atom(m_x->ask, "_NET_WM_PID");
    m_x->protocols = atom(m_x->ask, "WM_PROTOCOLS");
    m_x->deleteWindow = atom(m_x->ask, "WM_DELETE_WINDOW");
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t selected =
        xcb_change_window_attributes_checked(m_x->watch, m_x->root, XCB_CW_EVENT_MASK, &mask);
    xcb_generic_error_t *error = xcb_request_check(m_x->watch, selected);
    free(error);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_connected = !error && m_x->pid && m_wakeFd >= 0;
    if (!m_connected)
        return;
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

WindowMapWatch::~WindowMapWatch()
{
    if (m_thread.joinable()) {
        m_running = false;
        const uint64_t one = 1;
        (void)!write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    for (xcb_connection_t *c : {m_x->watch, m_x->ask}) {
        if (c)
            xcb_disconnect(c);
    }
}

QList<WindowMapWatch::Mapped> WindowMapWatch::mapped() const
{
    std::lock_guard locker(m_lock);
    return m_mapped;
}

std::optional<WindowMapWatch::Mapped> WindowMapWatch::firstWindowOf(qint64 pid) const
{
    std::lock_guard locker(m_lock);
    for (const Mapped &m : m_mapped) {
        if (!m.overrideRedirect && isOrDescendsFrom(m.pid, pid))
            return m;
    }
    return std::nullopt;
}

bool WindowMapWatch::isOrDescendsFrom(qint64 pid, qint64 ancestor)
{
    for (int depth = 0; pid > 1 && depth < 8; ++depth) {
        if (pid == ancestor)
            return true;
        // "pid (comm) state ppid ...", where comm may hold spaces and parentheses.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        pid = fields.size() > 1 ? fields[1].toLongLong() : 0;
    }
    return false;
}

QList<WindowMapWatch::Mapped> WindowMapWatch::existingWindowsOf(qint64 pid) const
{
    QList<Mapped> windows;
    if (!m_connected)
        return windows;
    xcb_connection_t *c = m_x->ask;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, m_x->root), nullptr);
    if (!tree)
        return windows;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        if (pidOf(c, children[i], m_x->pid) != pid)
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
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = m_x->protocols;
    message.data.data32[0] = m_x->deleteWindow;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_x->ask, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
    xcb_flush(m_x->ask);
}

void WindowMapWatch::run()
{
    xcb_connection_t *c = m_x->watch;
    const int fd = xcb_get_file_descriptor(c);
    while (m_running) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const qint64 now = steadyNs();
                const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
                Mapped m;
                m.window = map->window;
                m.overrideRedirect = map->override_redirect;
                m.viewable = true;
                m.mappedNs = now;
                m.pid = pidOf(c, map->window, m_x->pid);
                m.geometry = geometryOf(c, map->window);
                {
                    std::lock_guard locker(m_lock);
                    m_mapped.append(m);
                }
                Q_EMIT windowMapped();
            } else if ((event->response_type & 0x7f) == XCB_UNMAP_NOTIFY) {
                Q_EMIT windowUnmapped();
            }
            free(event);
        }
        if (xcb_connection_has_error(c))
            return;
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        poll(fds, 2, -1);
    }
}
