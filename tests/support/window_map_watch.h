#pragma once

#include <QList>
#include <QRect>
#include <QObject>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Notes when each top-level window of the test desktop is mapped (shown), on
// the steady clock, from a connection and a thread of its own: the stamp is
// the X server's news arriving, not this process's event loop getting to it.
// With no window manager on the test desktop, top-level windows are the root
// window's children.
class XRootConnection;

class WindowMapWatch : public QObject
{
    Q_OBJECT

public:
    struct Mapped {
        quint32 window = 0;
        qint64 pid = 0;                // _NET_WM_PID, 0 when the window has none
        bool overrideRedirect = false; // unmanaged (a pop-up, the recording pill)
        bool viewable = false;
        qint64 mappedNs = 0; // when the watch saw it mapped; 0 when it did not
        QRect geometry;      // on the root window, when it was mapped or asked for
    };

    explicit WindowMapWatch(QObject *parent = nullptr);
    ~WindowMapWatch() override;

    bool isConnected() const { return m_connected; }
    QList<Mapped> mapped() const;
    // The first managed window of pid, or of a process pid started (through
    // a wrapper such as heaptrack), mapped since the watch began.
    std::optional<Mapped> firstWindowOf(qint64 pid) const;
    // pid itself or a process it started, directly or not.
    static bool isOrDescendsFrom(qint64 pid, qint64 ancestor);
    // The windows of pid that exist now, mapped or not (asks the X server).
    QList<Mapped> existingWindowsOf(qint64 pid) const;

    // Asks a window to close, as a window manager's close button does
    // (WM_DELETE_WINDOW).
    void askToClose(quint32 window) const;

Q_SIGNALS:
    // Emitted from the watch's thread for every window mapped or unmapped.
    void windowMapped();
    void windowUnmapped();

private:
    void run();

    std::unique_ptr<XRootConnection> m_watch; // the thread's
    std::unique_ptr<XRootConnection> m_ask;   // the callers'
    quint32 m_pidAtom = 0;
    quint32 m_protocols = 0;
    quint32 m_deleteWindow = 0;
    bool m_connected = false;
    std::thread m_thread;
    mutable std::mutex m_lock;
    QList<Mapped> m_mapped;
};
