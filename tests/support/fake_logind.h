#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

// A private bus standing in for the system bus, with a fake logind on it that
// can announce sleep and wake. Start it before anything touches the system bus:
// it sets DBUS_SYSTEM_BUS_ADDRESS for this process.
class FakeLogind
{
public:
    FakeLogind();
    ~FakeLogind();

    bool isRunning() const { return m_connected; }
    QString address() const { return m_address; }
    void emitPrepareForSleep(bool sleeping);

private:
    QProcess m_daemon;
    QString m_address;
    bool m_connected = false;
};
