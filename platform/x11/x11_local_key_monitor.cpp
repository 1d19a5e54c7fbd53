/*
 * Reports key events that reach the app's own windows through an application-wide Qt event filter.
 * The filter is installed with the first addMonitor and removed when the last handle goes or the
 * monitor is destroyed. eventFilter keeps spontaneous, non-repeated key events on windows and
 * translates them into KeyEvent as the system-wide monitor does. It then calls the matching
 * handlers and passes every event on unchanged.
 */
#include "platform/x11/x11_local_key_monitor.h"

#include "platform/x11/synthetic_key_log.h"
#include "platform/x11/x11_key_translation.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <vector>

namespace {

// Fn has no Qt modifier; eventFilter adds it from m_functionKeysDown.
quint64 flagsFromQt(Qt::KeyboardModifiers modifiers)
{
    quint64 flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= ModifierFlag::shift;
    if (modifiers & Qt::ControlModifier)
        flags |= ModifierFlag::control;
    if (modifiers & Qt::AltModifier)
        flags |= ModifierFlag::option;
    if (modifiers & Qt::MetaModifier) // Super on X11
        flags |= ModifierFlag::command;
    return flags;
}

} // namespace

X11LocalKeyMonitor::X11LocalKeyMonitor(QObject *parent)
    : QObject(parent)
{
}

X11LocalKeyMonitor::~X11LocalKeyMonitor()
{
    if (m_filtering && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

KeyMonitor::Handle X11LocalKeyMonitor::addMonitor(KeyEvent::Types types, Handler handler)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is nothing to filter, and 0 signals failure.
    if (!app)
        return 0;
    if (!m_filtering) {
        app->installEventFilter(this);
        m_filtering = true;
    }
    const Handle handle = m_nextHandle++;
    m_entries.emplace(handle, Entry{types, std::move(handler)});
    return handle;
}

void X11LocalKeyMonitor::removeMonitor(Handle handle)
{
    m_entries.erase(handle);
    if (m_entries.empty() && m_filtering) {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
        m_filtering = false;
        // An Fn key held while filtering was off would never report its release, so the set starts
        // empty next time.
        m_functionKeysDown.clear();
    }
}

bool X11LocalKeyMonitor::canProduceModifier(quint64)
{
    return true;
}

bool X11LocalKeyMonitor::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    // A key from the X server goes first to the window; what the window then
    // hands to its widgets or items is the same key again.
    if (!watched->isWindowType() || !event->spontaneous())
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    // Synthetic keys are recognised by the X server time that Qt reports as the event's timestamp.
    if (key->isAutoRepeat() || SyntheticKeyLog::contains(key->timestamp()))
        return false;

    const bool pressed = type == QEvent::KeyPress;
    const quint32 keysym = key->nativeVirtualKey();
    const quint64 flag = X11KeyTranslation::modifierFlagForKeysym(keysym);
    // Fn keys are tracked by scan code, so with two Fn keys down both must be released before the
    // flag clears.
    if (flag == ModifierFlag::function) {
        if (pressed)
            m_functionKeysDown.insert(key->nativeScanCode());
        else
            m_functionKeysDown.remove(key->nativeScanCode());
    }

    KeyEvent keyEvent;
    // Qt's modifiers already include (or no longer include) this key's own.
    keyEvent.modifierFlags = flagsFromQt(key->modifiers());
    if (!m_functionKeysDown.isEmpty())
        keyEvent.modifierFlags |= ModifierFlag::function;
    // nativeScanCode carries the X keycode, as the raw event's detail does in the system-wide
    // monitor.
    keyEvent.identity = KeyEvent::makeIdentity(key->timestamp(), key->nativeScanCode(), pressed);
    if (flag) {
        keyEvent.type = KeyEvent::Type::flagsChanged;
    } else if (pressed) {
        keyEvent.type = KeyEvent::Type::keyDown;
        keyEvent.keyCode = X11KeyTranslation::keyCodeForKeysym(keysym);
    } else {
        return false;
    }

    // The handlers are copied before any is called, since one may remove monitors and so change
    // m_entries.
    std::vector<Handler> handlers;
    for (const auto &[handle, entry] : m_entries) {
        if (entry.types.testFlag(keyEvent.type))
            handlers.push_back(entry.handler);
    }
    for (const Handler &handler : handlers)
        handler(keyEvent);
    // Never consumes the event: it goes on to its window as before.
    return false;
}
