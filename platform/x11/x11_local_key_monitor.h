#pragma once

#include "platform/x11/key_monitor.h"

#include <QObject>
#include <QSet>

#include <map>

// The monitor of keys that reach Velmora's own windows: an application-wide
// event filter on the key events the X server delivers to our windows, read
// through the native fields xcb fills in (keysym, key code, server time).
// Events pass through unchanged. Autorepeats are skipped, as the system-wide
// stream has none.
class X11LocalKeyMonitor : public QObject, public KeyMonitor
{
    Q_OBJECT

public:
    explicit X11LocalKeyMonitor(QObject *parent = nullptr);
    ~X11LocalKeyMonitor() override;

    // Fails without an application object.
    Handle addMonitor(KeyEvent::Types types, Handler handler) override;
    void removeMonitor(Handle handle) override;
    // Which keys the keyboard map holds is the system-wide monitor's to say.
    bool canProduceModifier(quint64 flag) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry {
        KeyEvent::Types types;
        Handler handler;
    };

    std::map<Handle, Entry> m_entries;
    Handle m_nextHandle = 1;
    bool m_filtering = false;
    // Fn is no Qt modifier: follow its keys ourselves.
    QSet<quint32> m_functionKeysDown;
};
