#pragma once

#include "platform/x11/key_event.h"

#include <functional>

// A keyboard monitor that only observes: it never consumes, alters or delays a
// key. A system-wide monitor sees keys going to every application; a local one
// the keys that reach Velmora's own windows. Handlers run on the main thread.
class KeyMonitor
{
public:
    using Handler = std::function<void(const KeyEvent &)>;
    // Identifies one added monitor; 0 means none.
    using Handle = quint64;

    virtual ~KeyMonitor() = default;

    // Calls handler for every event of the given types until removed. Returns 0
    // when the monitor cannot be installed.
    virtual Handle addMonitor(KeyEvent::Types types, Handler handler) = 0;
    virtual void removeMonitor(Handle handle) = 0;

    // Whether some key of the current keyboard map produces the modifier flag
    // (a PC keyboard's Fn usually produces nothing the desktop can see).
    virtual bool canProduceModifier(quint64 flag) = 0;
};
