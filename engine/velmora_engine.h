#pragma once

#include "engine/engine_state.h"
#include "platform/audio/microphone_authorization.h"
#include "platform/core/clock.h"
#include "platform/desktop/wake_monitor.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class AudioRecorder;
class InputAccess;
class HotkeyManager;
class HttpClient;
class SessionProvider;
class TextInjector;
class Transcriber;

// The dictation state machine: hotkey in, recording, transcript, paste.
class VelmoraEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(EngineState state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString lastTranscription READ lastTranscription NOTIFY lastTranscriptionChanged)
    Q_PROPERTY(bool showingTranslation READ showingTranslation NOTIFY lastTranscriptionChanged)
    Q_PROPERTY(bool accessibilityNeeded READ accessibilityNeeded NOTIFY accessibilityNeededChanged)
    Q_PROPERTY(bool isAccessibilityGranted READ isAccessibilityGranted NOTIFY permissionsChanged)
    Q_PROPERTY(bool isMicrophoneGranted READ isMicrophoneGranted NOTIFY permissionsChanged)
    Q_PROPERTY(HotkeyManager *hotkeyManager READ hotkeyManager CONSTANT)
    Q_PROPERTY(AudioRecorder *audioRecorder READ audioRecorder CONSTANT)

public:
    struct Dependencies {
        AppSettings *settings = nullptr;
        HotkeyManager *hotkeyManager = nullptr; // the engine takes ownership
        AudioRecorder *audioRecorder = nullptr; // the engine takes ownership
        TextInjector *textInjector = nullptr;   // the engine takes ownership
        std::unique_ptr<Transcriber> transcriber;
        std::unique_ptr<InputAccess> inputAccess; // accessibility trust
        std::unique_ptr<MicrophoneAuthorization> microphone;
        SessionProvider *session = nullptr;       // none: always signed out
        std::unique_ptr<WakeMonitor> wakeMonitor; // none: no wake events
        HttpClient *http = nullptr;               // defaults to the shared client
        Clock *clock = nullptr;                   // timers and time; defaults to the system clock
    };

    explicit VelmoraEngine(Dependencies deps, QObject *parent = nullptr);
    ~VelmoraEngine() override;

    // The application's engine, once the application has made it.
    static VelmoraEngine *shared();
    static void setShared(VelmoraEngine *engine);

    EngineState state() const { return m_state; }
    QString lastTranscription() const { return m_lastTranscription; }
    std::optional<QString> lastOriginalText() const { return m_lastOriginalText; }
    bool showingTranslation() const { return m_showingTranslation; }
    bool accessibilityNeeded() const { return m_accessibilityNeeded; }
    bool isAccessibilityGranted() const { return m_isAccessibilityGranted; }
    bool isMicrophoneGranted() const { return m_isMicrophoneGranted; }
    HotkeyManager *hotkeyManager() const { return m_hotkeyManager; }
    AudioRecorder *audioRecorder() const { return m_audioRecorder; }
    TextInjector *textInjector() const { return m_textInjector; }
    // The services the permission checks read, for windows that show the permissions.
    InputAccess &inputAccess() const { return *m_inputAccess; }
    MicrophoneAuthorization &microphoneAuthorization() const { return *m_microphone; }

    // The permission poll's current interval; zero when no poll runs.
    std::chrono::milliseconds permissionPollInterval() const;

public Q_SLOTS:
    void start();
    void stop();
    void refreshPermissions();

public:
    QCoro::Task<void> requestMicrophonePermission();
    QCoro::Task<void> warmUpAPI();
    bool isStartupFinished() const { return m_startupDone; }

Q_SIGNALS:
    void stateChanged();
    void lastTranscriptionChanged();
    void accessibilityNeededChanged();
    void permissionsChanged();
    // The startup task (start, microphone request, and when signed in the token
    // fetch, refresh timer and warm-up) has finished.
    void startupFinished();

private:
    void setupBindings();
    void handleHotkey(bool held);
    void startRecording();
    QCoro::Task<void> stopAndTranscribe();
    void cancelRecording();
    void handleAudioInterruption();
    void toggleTranslation();
    void handleWake();
    void observeWake();
    QCoro::Task<void> runStartupTask();
    void setState(const EngineState &state);
    // The error state for 5 seconds.
    void showFailure(const QString &message);
    void schedulePoll(std::chrono::milliseconds interval);

    AppSettings *m_settings;
    EngineState m_state;
    QString m_lastTranscription;
    std::optional<QString> m_lastOriginalText;
    bool m_showingTranslation = true;
    bool m_accessibilityNeeded = false;
    bool m_isAccessibilityGranted = false;
    bool m_isMicrophoneGranted = false;
    MicrophoneAuthorizationStatus m_microphoneStatus = MicrophoneAuthorizationStatus::notDetermined;
    bool m_permissionsChecked = false;
    std::unique_ptr<Clock::Timer> m_permissionTimer;
    std::chrono::milliseconds m_permissionInterval{0};
    std::unique_ptr<Clock::Timer> m_errorTimer;
    std::unique_ptr<WakeMonitor> m_wakeMonitor;
    QMetaObject::Connection m_wakeConnection;
    QPointer<HotkeyManager> m_hotkeyManager;
    QPointer<AudioRecorder> m_audioRecorder;
    QPointer<TextInjector> m_textInjector;
    QDateTime m_lastWarmupTime; // invalid: never
    std::unique_ptr<Transcriber> m_transcriber;
    std::unique_ptr<InputAccess> m_inputAccess;
    std::unique_ptr<MicrophoneAuthorization> m_microphone;
    SessionProvider *m_session;
    HttpClient &m_http;
    Clock &m_clock;
    bool m_lastHeldDelivered = false;
    bool m_startupDone = false;
};
