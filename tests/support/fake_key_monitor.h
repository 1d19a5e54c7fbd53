#pragma once

#include "platform/x11/key_monitor.h"

#include <map>

// A key monitor driven by the test: deliver() hands an event to every monitor
// of its type, as the platform would.
class FakeKeyMonitor : public KeyMonitor
{
public:
    bool failsToInstall = false;
    bool producesEveryModifier = true;

    Handle addMonitor(KeyEvent::Types types, Handler handler) override;
    void removeMonitor(Handle handle) override;
    bool canProduceModifier(quint64 flag) override;

    void deliver(const KeyEvent &event);
    int installedCount() const { return int(m_entries.size()); }
    int addCalls() const { return m_addCalls; }

    static KeyEvent flags(quint64 modifierFlags, quint64 identity = 0);
    static KeyEvent keyDown(int keyCode, quint64 modifierFlags = 0, quint64 identity = 0);

private:
    std::map<Handle, std::pair<KeyEvent::Types, Handler>> m_entries;
    Handle m_next = 1;
    int m_addCalls = 0;
};
