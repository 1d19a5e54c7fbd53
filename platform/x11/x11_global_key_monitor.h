#pragma once

#include "platform/x11/key_monitor.h"

#include <QString>

#include <bitset>
#include <map>
#include <memory>

class QSocketNotifier;
class X11Connection;

// The system-wide key monitor: XInput 2.1 raw key events of the master keyboard,
// selected on the root window of a private X connection and read on the main
// thread. Raw events reach us whatever window has focus and never take a key
// from anyone; they carry no modifier state and no autorepeat, so the monitor
// keeps the down state of every key itself (a release can come twice).
class X11GlobalKeyMonitor : public KeyMonitor
{
public:
    // displayName empty: $DISPLAY.
    explicit X11GlobalKeyMonitor(QString displayName = {});
    ~X11GlobalKeyMonitor() override;

    // Fails without a reachable display or without XInput 2.1.
    Handle addMonitor(KeyEvent::Types types, Handler handler) override;
    void removeMonitor(Handle handle) override;
    bool canProduceModifier(quint64 flag) override;

private:
    struct Entry {
        KeyEvent::Types types;
        Handler handler;
    };

    bool connectToServer();
    void disconnectFromServer();
    void readEvents();
    void handleRawKey(quint32 keycode, bool pressed, quint64 serverTime);
    quint64 heldFlags() const;

    QString m_displayName;
    std::unique_ptr<X11Connection> m_connection;
    QSocketNotifier *m_notifier = nullptr;
    int m_xinputOpcode = 0;
    std::bitset<256> m_down;
    std::map<Handle, Entry> m_entries;
    Handle m_nextHandle = 1;
};
