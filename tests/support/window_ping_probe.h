#pragma once

#include <QList>
#include <QObject>

#include <memory>
#include <mutex>
#include <thread>

class XRootConnection;

// Watches the GUI thread of another program (the real velmora) through one of
// its X windows: a thread of the probe's own, on a connection of its own,
// sends the window _NET_WM_PING every millisecond and times each answer. Qt
// answers on the program's GUI thread as it handles its X events, so an
// answer that takes long is a time that thread could not draw a frame or
// answer input. The answers of an idle program are the probe's floor.
class WindowPingProbe : public QObject
{
    Q_OBJECT

public:
    explicit WindowPingProbe(quint32 window, QObject *parent = nullptr);
    ~WindowPingProbe() override;

    bool isConnected() const { return m_connected; }

    // Forgets what was measured; the probe keeps pinging all along.
    void reset();
    // The longest answer since reset(), in milliseconds; a ping still waiting
    // for its answer counts with the time it has waited.
    double longestAnswerMs() const;
    // The median answer since reset(): the floor.
    double medianAnswerMs() const;
    // Milliseconds since the last answer slower than half a frame (8 ms), or
    // since reset(): how long the program has been at rest.
    double quietForMs() const;
    int answers() const;

Q_SIGNALS:
    // Emitted from the probe's thread after every answer (a queued signal for
    // objects of other threads).
    void answered();

private:
    void run();

    std::unique_ptr<XRootConnection> m_x;
    quint32 m_window;
    quint32 m_protocols = 0;
    quint32 m_ping = 0;
    bool m_connected = false;
    std::thread m_thread;

    mutable std::mutex m_lock;
    QList<qint64> m_answers; // nanoseconds
    qint64 m_pendingSinceNs = 0;
    qint64 m_lastSlowNs = 0;
    qint64 m_resetNs = 0;
};
