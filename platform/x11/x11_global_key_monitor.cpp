/*
 * Watches every key press and release on the X display through XInput raw events and hands each
 * change to the registered handlers on the main thread. The connection opens with the first
 * addMonitor and closes when the last handle is removed or the monitor is destroyed. A
 * QSocketNotifier on its socket calls readEvents, which drains the queue and passes each raw key
 * to handleRawKey. That method keeps m_down, the keys held, which is seeded from XQueryKeymap at
 * connect time, so it can drop repeated releases and let heldFlags rebuild the modifier state.
 */
#include "platform/x11/x11_global_key_monitor.h"

#include "platform/x11/synthetic_key_log.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_key_translation.h"

#include <QSocketNotifier>

#include <vector>

#include "platform/x11/x11_headers.h"

X11GlobalKeyMonitor::X11GlobalKeyMonitor(QString displayName)
    : m_displayName(std::move(displayName))
{
}

X11GlobalKeyMonitor::~X11GlobalKeyMonitor()
{
    disconnectFromServer();
}

KeyMonitor::Handle X11GlobalKeyMonitor::addMonitor(KeyEvent::Types types, Handler handler)
{
    // Handle 0 means failure and no entry is stored; handles count up from 1, so 0 is never a real
    // one.
    if (!m_connection && !connectToServer())
        return 0;
    const Handle handle = m_nextHandle++;
    m_entries.emplace(handle, Entry{types, std::move(handler)});
    return handle;
}

void X11GlobalKeyMonitor::removeMonitor(Handle handle)
{
    m_entries.erase(handle);
    // An unknown handle also reaches here; once no entries are left the connection goes, so the
    // next addMonitor reconnects and seeds m_down again.
    if (m_entries.empty())
        disconnectFromServer();
}

bool X11GlobalKeyMonitor::canProduceModifier(quint64 flag)
{
    const KeySym wanted = X11KeyTranslation::keysymForModifierFlag(flag);
    // A connection of its own, so no event of the monitor's is read here.
    const auto connection = X11Connection::open(m_displayName);
    // The connection is released when this method returns, whichever way it returns.
    if (!connection || wanted == 0)
        return false;
    Display *display = connection->display();
    int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    // Keycodes run from min to max inclusive, so 8 to 255 gives 248 keycodes; the returned map
    // holds perKeycode keysyms for each, and the scan covers count * perKeycode entries.
    const int count = maxKeycode - minKeycode + 1;
    KeySym *map = XGetKeyboardMapping(display, static_cast<XKeyCode>(minKeycode), count, &perKeycode);
    if (!map)
        return false;
    bool found = false;
    for (int i = 0; i < count * perKeycode && !found; ++i)
        found = map[i] == wanted;
    XFree(map);
    return found;
}

bool X11GlobalKeyMonitor::connectToServer()
{
    auto connection = X11Connection::open(m_displayName);
    if (!connection)
        return false;
    const int opcode = connection->xinput21Opcode();
    // Zero means the server lacks XInput 2.1: the connection is dropped and addMonitor fails.
    if (!opcode)
        return false;
    Display *display = connection->display();

    // Keys already down when monitoring starts (the hotkey may be held).
    char keys[32] = {};
    XQueryKeymap(display, keys);
    m_down.reset();
    // XQueryKeymap gives 32 bytes with one bit per keycode: keycode 50 is bit 2 of byte 6.
    for (int keycode = 0; keycode < 256; ++keycode) {
        if (keys[keycode / 8] & (1 << (keycode % 8)))
            m_down.set(keycode);
    }

    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask eventMask{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
    XISelectEvents(display, DefaultRootWindow(display), &eventMask, 1);
    // A round trip: once addMonitor returns, no key is missed.
    XSync(display, False);

    // The members are set only once every earlier step has passed, so a connect that fails leaves
    // m_connection null.
    m_xinputOpcode = opcode;
    m_connection = std::move(connection);
    m_notifier = new QSocketNotifier(m_connection->fileDescriptor(), QSocketNotifier::Read);
    // The slot belongs to the notifier and captures this, so it stops once disconnectFromServer
    // disconnects the notifier and schedules its deletion.
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { readEvents(); });
    return true;
}

void X11GlobalKeyMonitor::disconnectFromServer()
{
    if (m_notifier) {
        // May run inside the notifier's own signal.
        m_notifier->setEnabled(false);
        m_notifier->disconnect();
        // deleteLater, not delete: readEvents may still be running from this notifier's activated
        // signal, and disabling and disconnecting first stop any further call into this object.
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_connection.reset();
    m_xinputOpcode = 0;
}

void X11GlobalKeyMonitor::readEvents()
{
    // A handler may remove the last monitor, which closes the connection.
    while (m_connection && XPending(m_connection->display())) {
        Display *display = m_connection->display();
        XEvent event;
        XNextEvent(display, &event);
        // Keeps Xlib's keyboard mapping current for the keysym lookups that follow.
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
        }
        // Only generic events with this connection's XInput opcode carry raw keys; the cookie data
        // is copied into locals and freed before any handler runs.
        if (event.type != GenericEvent || event.xcookie.extension != m_xinputOpcode ||
            !XGetEventData(display, &event.xcookie))
            continue;
        const auto *raw = static_cast<const XIRawEvent *>(event.xcookie.data);
        const int type = raw->evtype;
        const auto keycode = static_cast<quint32>(raw->detail);
        const quint64 time = raw->time;
        XFreeEventData(display, &event.xcookie);
        if (type == XI_RawKeyPress || type == XI_RawKeyRelease)
            handleRawKey(keycode, type == XI_RawKeyPress, time);
    }
    // The socket of a lost server stays readable; nothing will come from it.
    if (m_connection && m_connection->isLost() && m_notifier)
        m_notifier->setEnabled(false);
}

void X11GlobalKeyMonitor::handleRawKey(quint32 keycode, bool pressed, quint64 serverTime)
{
    // Our own synthetic keys (the paste) come back here like the user's.
    if (keycode >= m_down.size() || SyntheticKeyLog::contains(serverTime))
        return;
    if (m_down.test(keycode) == pressed)
        return; // a repeated release, or a press we already know of
    m_down.set(keycode, pressed);

    // Group 0, level 0: Shift does not change which key is reported.
    const quint32 keysym = XkbKeycodeToKeysym(m_connection->display(), static_cast<XKeyCode>(keycode), 0, 0);
    KeyEvent event;
    // heldFlags runs after m_down is updated, so a modifier's press includes its own flag and its
    // release leaves it out.
    event.modifierFlags = heldFlags();
    event.identity = KeyEvent::makeIdentity(serverTime, keycode, pressed);
    // Modifier keys give flagsChanged on both press and release; other keys give keyDown on press
    // only, and their releases are not passed on.
    if (X11KeyTranslation::modifierFlagForKeysym(keysym)) {
        event.type = KeyEvent::Type::flagsChanged;
    } else if (pressed) {
        event.type = KeyEvent::Type::keyDown;
        event.keyCode = X11KeyTranslation::keyCodeForKeysym(keysym);
    } else {
        return;
    }

    // The handlers are copied first: a handler may add or remove monitors, which changes m_entries
    // and may close the connection.
    std::vector<Handler> handlers;
    for (const auto &[handle, entry] : m_entries) {
        if (entry.types.testFlag(event.type))
            handlers.push_back(entry.handler);
    }
    for (const Handler &handler : handlers)
        handler(event);
}

quint64 X11GlobalKeyMonitor::heldFlags() const
{
    quint64 flags = 0;
    // ORs the flag of every held modifier: Shift_L and Control_R held give shift | control. It
    // needs m_connection open.
    for (std::size_t keycode = 0; keycode < m_down.size(); ++keycode) {
        if (m_down.test(keycode))
            flags |= X11KeyTranslation::modifierFlagForKeysym(
                XkbKeycodeToKeysym(m_connection->display(), static_cast<XKeyCode>(keycode), 0, 0));
    }
    return flags;
}
