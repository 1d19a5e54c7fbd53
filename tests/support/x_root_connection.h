#pragma once

#include <QtGlobal>

#include <atomic>

struct xcb_connection_t;

// An X connection of a watcher's own, listening to the screen's root window,
// for a thread that must not wait for its process's event loop: it waits on
// the connection itself, and stop() wakes it from any thread.
class XRootConnection
{
public:
    // rootEvents: the event mask to listen to on the root window.
    explicit XRootConnection(quint32 rootEvents);
    ~XRootConnection();
    XRootConnection(const XRootConnection &) = delete;
    XRootConnection &operator=(const XRootConnection &) = delete;

    bool isOpen() const { return m_open; }
    xcb_connection_t *connection() const { return m_connection; }
    quint32 root() const { return m_root; }
    quint32 atom(const char *name) const;

    // Waits until the server has sent something, stop() was called or
    // timeoutNs have passed (negative: no limit).
    void wait(qint64 timeoutNs) const;
    void stop();
    bool isStopped() const { return m_stopped; }

private:
    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    int m_wakeFd = -1;
    bool m_open = false;
    std::atomic<bool> m_stopped{false};
};
