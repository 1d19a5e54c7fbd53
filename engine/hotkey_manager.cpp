/*
 * Installs four keyboard callbacks: modifier changes and key presses, on both the system-wide and
 * the own-window monitor. Each event goes through a duplicate filter, then into the hold handling
 * or the special-key handling. The callbacks only decide what changed; the state is updated in
 * queued calls on this object, so held, locked and the one-shot signals change one event-loop turn
 * after the key. A handle of zero means that monitor is not installed. Fn availability is read,
 * and the unusable-hotkey warning logged, only after the system-wide monitor installs.
 */
#include "engine/hotkey_manager.h"

#include "engine/app_settings.h"
#include "platform/x11/input_factory.h"
#include "platform/core/log.h"

#include <QPointer>

// A null argument falls back to the shared settings or the platform factory's monitors;
// removeMonitors later dereferences both monitors without a check.
HotkeyManager::HotkeyManager(AppSettings *settings, std::unique_ptr<KeyMonitor> globalMonitor,
                             std::unique_ptr<KeyMonitor> localMonitor, QObject *parent)
    : QObject(parent)
    , m_settings(settings ? settings : AppSettings::shared())
    , m_global(globalMonitor ? std::move(globalMonitor) : InputFactory::createGlobalKeyMonitor())
    , m_local(localMonitor ? std::move(localMonitor) : InputFactory::createLocalKeyMonitor())
{
}

HotkeyManager::~HotkeyManager()
{
    // Runs before the members are destroyed, so the callbacks are removed while both monitors
    // still exist.
    stopMonitoring();
}

void HotkeyManager::setIsLocked(bool locked)
{
    if (m_isLocked == locked)
        return;
    m_isLocked = locked;
    Q_EMIT isLockedChanged();
}

void HotkeyManager::setEventTapFailed(bool failed)
{
    if (m_eventTapFailed == failed)
        return;
    m_eventTapFailed = failed;
    Q_EMIT eventTapFailedChanged();
}

void HotkeyManager::startMonitoring()
{
    // The global flags handle doubles as the installed marker: after a failed attempt it is zero,
    // so a later call tries again.
    if (m_globalFlagsMonitor)
        return;
    // Left over from an attempt whose system-wide monitor failed; installing
    // them again beside the old ones would handle each key twice.
    removeMonitors();

    // Callbacks hold a weak pointer, so an event delivered after this object is gone is dropped
    // instead of reaching a destroyed object.
    const QPointer<HotkeyManager> self(this);
    // The outer lambda stamps each callback with its monitor, which isSecondSighting needs to tell
    // a report from the other monitor apart from a fresh event.
    const auto handler = [self](Source source) {
        return [self, source](const KeyEvent &event) {
            if (!self || self->isSecondSighting(event, source))
                return;
            if (event.type == KeyEvent::Type::flagsChanged)
                self->handleFlagsChanged(event);
            else
                self->handleKeyDown(event);
        };
    };
    m_globalFlagsMonitor = m_global->addMonitor(KeyEvent::Type::flagsChanged, handler(Source::global));
    m_localFlagsMonitor = m_local->addMonitor(KeyEvent::Type::flagsChanged, handler(Source::local));
    m_globalKeyMonitor = m_global->addMonitor(KeyEvent::Type::keyDown, handler(Source::global));
    m_localKeyMonitor = m_local->addMonitor(KeyEvent::Type::keyDown, handler(Source::local));

    // Success is judged by the system-wide flags monitor alone.
    const bool failed = !m_globalFlagsMonitor;
    if (failed)
        vlog::error(lcHotkey, "Failed to create global monitor. Check Accessibility permissions.");
    else
        vlog::info(lcHotkey, "Global key monitor started");
    // Queued, so eventTapFailed changes one event-loop turn after this call, like every other
    // state change here.
    QMetaObject::invokeMethod(
        this, [this, failed] { setEventTapFailed(failed); }, Qt::QueuedConnection);

    // Until a successful start, isFnKeyAvailable reads the keymap lazily on first use instead.
    if (!failed) {
        readFnKeyAvailability();
        reportUnproducibleHotkey();
    }
}

void HotkeyManager::stopMonitoring()
{
    removeMonitors();
    setIsLocked(false);
    vlog::info(lcHotkey, "Monitor stopped");
}

void HotkeyManager::removeMonitors()
{
    // Each handle is reset to zero whether or not it was installed, so a repeated call removes
    // nothing twice and startMonitoring sees all four as free.
    const auto remove = [](KeyMonitor &monitor, KeyMonitor::Handle &handle) {
        if (handle)
            monitor.removeMonitor(handle);
        handle = 0;
    };
    remove(*m_global, m_globalFlagsMonitor);
    remove(*m_local, m_localFlagsMonitor);
    remove(*m_global, m_globalKeyMonitor);
    remove(*m_local, m_localKeyMonitor);
}

bool HotkeyManager::isFnKeyAvailable()
{
    // The keymap is read on the first call and cached; readFnKeyAvailability refreshes it at each
    // successful start.
    if (!m_isFnKeyAvailable)
        readFnKeyAvailability();
    return *m_isFnKeyAvailable;
}

void HotkeyManager::readFnKeyAvailability()
{
    // A PC keyboard's Fn is handled by its firmware and never reaches the
    // desktop, so the default hotkey may be impossible to press here.
    const bool available = m_global->canProduceModifier(ModifierFlag::function);
    // The first read only fills the cache and emits nothing, since there is no earlier value to
    // differ from.
    const bool changed = m_isFnKeyAvailable && *m_isFnKeyAvailable != available;
    m_isFnKeyAvailable = available;
    if (changed)
        Q_EMIT isFnKeyAvailableChanged();
}

void HotkeyManager::reportUnproducibleHotkey()
{
    const HotkeyOption option = m_settings->selectedHotkey();
    // Logs at most once per object, only for the fn choice, and only when no key produces Fn.
    if (m_unproducibleHotkeyReported || option != HotkeyOption(HotkeyOption::fn) || isFnKeyAvailable())
        return;
    m_unproducibleHotkeyReported = true;
    vlog::error(lcHotkey,
                "The selected hotkey %s cannot be produced on this keyboard (its keymap has no XF86Fn key)",
                vlog::Public{option.displayName()});
}

bool HotkeyManager::isSecondSighting(const KeyEvent &event, Source source)
{
    // Each monitor reports a key transition at most once, so only the other
    // monitor can report it again.
    if (event.identity == 0)
        return false;
    // Worked case: the global monitor reports identity 7, which is stored; the own-window monitor
    // then reports 7, so the slot is cleared and true returned. A second report from the same
    // monitor does not match and is stored again.
    for (Sighting &sighting : m_recentSightings) {
        if (sighting.identity == event.identity && sighting.source != source) {
            sighting = {};
            return true;
        }
    }
    m_recentSightings[m_nextSighting] = {event.identity, source};
    // The 32 slots form a ring, so once it is full the oldest sighting is overwritten and can no
    // longer be matched.
    m_nextSighting = (m_nextSighting + 1) % m_recentSightings.size();
    return false;
}

void HotkeyManager::handleFlagsChanged(const KeyEvent &event)
{
    // The selection is re-read on every event, so a changed setting takes effect at the next
    // modifier change.
    const bool held = m_settings->selectedHotkey().isHeld(event.modifierFlags);
    // Compared with what the hops already on their way will make of it: a press
    // and its release read in one go would otherwise leave the key held.
    const bool current = m_pendingHeldHops ? m_lastScheduledHeld : m_isHotkeyHeld;
    if (held == current)
        return;
    ++m_pendingHeldHops;
    m_lastScheduledHeld = held;
    QMetaObject::invokeMethod(
        this,
        [this, held] {
            // The count drops before the state is applied, so once the last hop has run,
            // handleFlagsChanged compares with m_isHotkeyHeld again.
            --m_pendingHeldHops;
            setHotkeyHeld(held);
        },
        Qt::QueuedConnection);
}

void HotkeyManager::setHotkeyHeld(bool held)
{
    // A press during a locked recording ends it rather than starting a hold.
    if (held && m_isLocked) {
        // isHotkeyHeld stays false, so the release that follows changes nothing.
        setIsLocked(false);
        Q_EMIT unlockSubject();
        vlog::info(lcHotkey, "Unlocked via hotkey press");
        return;
    }
    if (m_isHotkeyHeld == held)
        return;
    m_isHotkeyHeld = held;
    Q_EMIT isHotkeyHeldChanged();
}

void HotkeyManager::handleKeyDown(const KeyEvent &event)
{
    // Extra modifiers do not stop the chord, since only the two required bits are masked and
    // compared.
    const quint64 translationChord = ModifierFlag::command | ModifierFlag::shift;
    if (event.keyCode == KeyCode::t && (event.modifierFlags & translationChord) == translationChord) {
        QMetaObject::invokeMethod(
            this, [this] { toggleTranslation(); }, Qt::QueuedConnection);
        return;
    }
    // Every other key press is ignored.
    if (event.keyCode != KeyCode::space && event.keyCode != KeyCode::returnKey &&
        event.keyCode != KeyCode::escape)
        return;
    const bool isEscape = event.keyCode == KeyCode::escape;
    const bool isSpace = event.keyCode == KeyCode::space;
    const bool isReturn = event.keyCode == KeyCode::returnKey;
    // Queued like the hold hops, so the handler sees the held state that all earlier modifier
    // changes produced.
    QMetaObject::invokeMethod(
        this, [this, isEscape, isSpace, isReturn] { handleSpecialKey(isEscape, isSpace, isReturn); },
        Qt::QueuedConnection);
}

void HotkeyManager::toggleTranslation()
{
    Q_EMIT toggleTranslationSubject();
    vlog::info(lcHotkey, "Toggle translation via ⌘⇧T");
}

void HotkeyManager::handleSpecialKey(bool isEscape, bool isSpace, bool isReturn)
{
    // Branch order matters: Escape is checked first, and Space while locked unlocks before the
    // lock branch is reached. Escape with nothing held or locked, and Return while held but
    // unlocked, do nothing.
    if (isEscape && (m_isHotkeyHeld || m_isLocked)) {
        setIsLocked(false);
        Q_EMIT cancelSubject();
        vlog::info(lcHotkey, "Recording cancelled via Escape");
    } else if ((isSpace || isReturn) && m_isLocked) {
        setIsLocked(false);
        Q_EMIT unlockSubject();
        vlog::info(lcHotkey, "Unlocked via %s",
                   vlog::Public{isSpace ? QStringLiteral("Space") : QStringLiteral("Enter")});
    } else if (isSpace && m_isHotkeyHeld) {
        setIsLocked(true);
        vlog::info(lcHotkey, "Locked recording mode");
    }
}
