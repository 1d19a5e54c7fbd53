#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A notification server on the session bus of the test desktop: owns
// org.freedesktop.Notifications while it lives and records the Notify calls
// of one process (this one unless told otherwise), so that other programs on
// the shared bus do not count. Tests that make one lock the "notifications"
// resource, since only one can own the name at a time.
class FakeNotificationServer : public QObject
{
    Q_OBJECT

public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0; // what the server answered; 0 when it refused

        // Velmora's identifier, carried in a hint of its own.
        QString identifier() const;
    };

    // senderPid: the process whose calls are recorded; 0 for this one.
    explicit FakeNotificationServer(qint64 senderPid = 0);
    ~FakeNotificationServer() override;

    // The name is ours: calls reach this server.
    bool isRunning() const { return m_running; }
    // While true, every Notify is answered with an error.
    void setRefusing(bool refusing) { m_refusing = refusing; }

    QList<Call> calls() const { return m_calls; }
    // Waits (running the event loop) until n calls have arrived.
    bool waitForCalls(int n, int timeoutMs = 5000);

Q_SIGNALS:
    void notified();

private:
    friend class NotificationsObject;
    uint notify(Call call, qint64 senderPid);

    QDBusConnection m_bus;
    QList<Call> m_calls;
    qint64 m_senderPid;
    uint m_nextId = 1;
    bool m_refusing = false;
    bool m_running = false;
};
