#pragma once

#include "platform/x11/key_monitor.h"

#include <QObject>

#include <array>
#include <memory>
#include <optional>

class AppSettings;

// Watches the keyboard system-wide, without ever taking a key from anyone, and
// turns it into what the engine needs: whether the push-to-talk modifier
// (AppSettings::selectedHotkey, re-read on every event) is held, whether the
// recording is locked hands-free, and three one-shot events. Every change is
// applied one queued main-thread hop after the key was seen, in arrival order.
// A key typed into one of Velmora's own windows reaches both the system-wide and
// the own-window monitor and is handled once. When the hotkey is fn and the
// keymap has no Fn key, the first start says so in the log.
// isFnKeyAvailable tells views the same, so they can say so beside that option.
//
//   state                 key                  new state                    signal
//   not held, not locked  hotkey down          held                         -
//   held, not locked      hotkey up            not held                     -
//   held, not locked      Space                held, locked                 -
//   held, locked          hotkey up            not held, locked             -
//   not held, locked      hotkey down          not held, not locked         unlockSubject
//   locked                Space or Return      held unchanged, not locked   unlockSubject
//   held or locked        Escape               held unchanged, not locked   cancelSubject
//   any                   Super+Shift+T        unchanged                    toggleTranslationSubject
class HotkeyManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isHotkeyHeld READ isHotkeyHeld NOTIFY isHotkeyHeldChanged)
    // The engine clears it when it stops a recording.
    Q_PROPERTY(bool isLocked READ isLocked WRITE setIsLocked NOTIFY isLockedChanged)
    // Set (one hop after startMonitoring) when the system-wide monitor could not
    // be installed; the engine and the delegate clear it before a restart.
    Q_PROPERTY(bool eventTapFailed READ eventTapFailed WRITE setEventTapFailed NOTIFY eventTapFailedChanged)
    // Whether some key of the keyboard's map produces Fn; read from the keymap
    // on first use and again at every start of monitoring.
    Q_PROPERTY(bool isFnKeyAvailable READ isFnKeyAvailable NOTIFY isFnKeyAvailableChanged)

public:
    // settings null: AppSettings::shared(). Monitors null: the platform's
    // system-wide and own-window monitors. Nothing is installed yet.
    explicit HotkeyManager(AppSettings *settings = nullptr, std::unique_ptr<KeyMonitor> globalMonitor = {},
                           std::unique_ptr<KeyMonitor> localMonitor = {}, QObject *parent = nullptr);
    // Stops monitoring first.
    ~HotkeyManager() override;

    bool isHotkeyHeld() const { return m_isHotkeyHeld; }
    bool isLocked() const { return m_isLocked; }
    void setIsLocked(bool locked);
    bool eventTapFailed() const { return m_eventTapFailed; }
    void setEventTapFailed(bool failed);
    bool isFnKeyAvailable();

    // Installs the monitors unless the system-wide one is already installed.
    Q_INVOKABLE void startMonitoring();
    // Removes the monitors and leaves locked mode; isHotkeyHeld and
    // eventTapFailed keep their values.
    Q_INVOKABLE void stopMonitoring();

Q_SIGNALS:
    void isHotkeyHeldChanged();
    void isLockedChanged();
    void eventTapFailedChanged();
    void isFnKeyAvailableChanged();
    // Finish the locked recording.
    void unlockSubject();
    // Discard the recording.
    void cancelSubject();
    // Paste the other variant of the last transcript.
    void toggleTranslationSubject();

private:
    void handleFlagsChanged(const KeyEvent &event);
    void setHotkeyHeld(bool held);
    void handleKeyDown(const KeyEvent &event);
    void handleSpecialKey(bool isEscape, bool isSpace, bool isReturn);
    void toggleTranslation();
    enum class Source { global, local };
    bool isSecondSighting(const KeyEvent &event, Source source);
    void removeMonitors();
    void readFnKeyAvailability();
    void reportUnproducibleHotkey();

    AppSettings *m_settings;
    std::unique_ptr<KeyMonitor> m_global;
    std::unique_ptr<KeyMonitor> m_local;
    bool m_isHotkeyHeld = false;
    bool m_isLocked = false;
    bool m_eventTapFailed = false;
    int m_pendingHeldHops = 0;
    bool m_lastScheduledHeld = false;
    KeyMonitor::Handle m_globalFlagsMonitor = 0;
    KeyMonitor::Handle m_localFlagsMonitor = 0;
    KeyMonitor::Handle m_globalKeyMonitor = 0;
    KeyMonitor::Handle m_localKeyMonitor = 0;
    // Keys that reach our own windows are seen by both monitors.
    struct Sighting {
        quint64 identity = 0;
        Source source = Source::global;
    };
    std::array<Sighting, 32> m_recentSightings{};
    std::size_t m_nextSighting = 0;
    bool m_unproducibleHotkeyReported = false;
    std::optional<bool> m_isFnKeyAvailable;
};
