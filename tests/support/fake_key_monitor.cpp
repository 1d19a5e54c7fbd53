/*
 * Keeps handlers by handle in an ordered map. deliver() calls each handler whose type mask
 * includes the event's type. flags() and keyDown() build events to deliver.
 */
#include "tests/support/fake_key_monitor.h"

#include <vector>

KeyMonitor::Handle FakeKeyMonitor::addMonitor(KeyEvent::Types types, Handler handler)
{
    ++m_addCalls;
    // A refused install still counts in addCalls and returns handle 0. Real handles start at 1.
    if (failsToInstall)
        return 0;
    const Handle handle = m_next++;
    m_entries.emplace(handle, std::make_pair(types, std::move(handler)));
    return handle;
}

void FakeKeyMonitor::removeMonitor(Handle handle)
{
    m_entries.erase(handle);
}

bool FakeKeyMonitor::canProduceModifier(quint64)
{
    return producesEveryModifier;
}

void FakeKeyMonitor::deliver(const KeyEvent &event)
{
    // Matching handlers are copied first, so a handler that adds or removes a monitor while it
    // runs cannot invalidate the loop over m_entries.
    std::vector<Handler> handlers;
    for (const auto &[handle, entry] : m_entries) {
        if (entry.first.testFlag(event.type))
            handlers.push_back(entry.second);
    }
    for (const Handler &handler : handlers)
        handler(event);
}

KeyEvent FakeKeyMonitor::flags(quint64 modifierFlags, quint64 identity)
{
    KeyEvent event;
    event.type = KeyEvent::Type::flagsChanged;
    event.modifierFlags = modifierFlags;
    event.identity = identity;
    return event;
}

KeyEvent FakeKeyMonitor::keyDown(int keyCode, quint64 modifierFlags, quint64 identity)
{
    KeyEvent event;
    event.type = KeyEvent::Type::keyDown;
    event.keyCode = keyCode;
    event.modifierFlags = modifierFlags;
    event.identity = identity;
    return event;
}
