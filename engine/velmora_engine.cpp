/*
 * Drives the dictation cycle: hotkey events become queued calls that start a recording, then stop
 * and transcribe it, and the text goes to the TextInjector to paste. One EngineState is kept
 * (idle, recording, transcribing or a failure message), and stateChanged is emitted only when it
 * changes. A repeating permission poll runs refreshPermissions: fast until both microphone and
 * input access are granted, slow afterwards. refreshPermissions also starts or restarts the hotkey
 * monitor. Construction queues runStartupTask, which starts the engine, asks for the microphone,
 * waits for the session and warms the service. Coroutines hold a QPointer and stop after an await
 * if the engine is gone.
 */
#include "engine/velmora_engine.h"

#include "engine/app_delegate_interface.h"
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/endpoints.h"
#include "engine/hotkey_manager.h"
#include "engine/session_provider.h"
#include "engine/text_injector.h"
#include "engine/transcriber.h"
#include "platform/net/http_client.h"
#include "platform/x11/input_access.h"
#include "platform/core/log.h"
#include "platform/audio/microphone_authorization.h"
#include "platform/desktop/wake_monitor.h"

using namespace std::chrono_literals;

namespace {

constexpr auto fastPoll = 2s;
constexpr auto slowPoll = 30s;
constexpr auto warmUpSpacing = 30s;
constexpr auto errorDisplay = 5s;
// A recording whose RMS is at or below this counts as silence.
constexpr double silenceRms = 0.002;
// At 16000 samples per second, 8000 samples are exactly 0.5 s and are dropped; 8001 pass.
constexpr double minimumSeconds = 0.5;
constexpr double sampleRate = 16000.0;

// Set only through setShared; the destructor clears it if it still points at the dying engine.
VelmoraEngine *s_shared = nullptr;

// Matches, case-insensitively, failure texts that mean no speech was heard; such failures return
// to idle without showing an error.
bool isSilenceMessage(const QString &message)
{
    const QString lower = message.toLower();
    return lower.contains(QLatin1String("no speech")) || lower.contains(QLatin1String("too short")) ||
           lower.contains(QLatin1String("recording too short"));
}

} // namespace

VelmoraEngine::VelmoraEngine(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_settings(deps.settings ? deps.settings : AppSettings::shared())
    , m_hotkeyManager(deps.hotkeyManager)
    , m_audioRecorder(deps.audioRecorder)
    , m_textInjector(deps.textInjector)
    , m_transcriber(std::move(deps.transcriber))
    , m_inputAccess(std::move(deps.inputAccess))
    , m_microphone(std::move(deps.microphone))
    , m_session(deps.session)
    , m_http(deps.http ? *deps.http : HttpClient::shared())
    , m_clock(deps.clock ? *deps.clock : Clock::system())
{
    // The six services must be supplied; settings, http and clock fall back to shared instances.
    Q_ASSERT(m_hotkeyManager && m_audioRecorder && m_textInjector && m_transcriber && m_inputAccess &&
             m_microphone);
    // Reparenting makes the engine own these QObjects, so they are deleted with it.
    m_hotkeyManager->setParent(this);
    m_audioRecorder->setParent(this);
    m_textInjector->setParent(this);

    // The first refresh runs before any poll exists, so it may schedule a fast poll, which the
    // next line replaces with another fast one. With both permissions granted, the first tick
    // lowers the poll to slow.
    setupBindings();
    refreshPermissions();
    schedulePoll(fastPoll);
    m_wakeMonitor = std::move(deps.wakeMonitor);
    observeWake();
    // Queued, so the startup task runs once the event loop turns, after the constructor has
    // returned.
    QMetaObject::invokeMethod(
        this, [this] { runStartupTask(); }, Qt::QueuedConnection);
}

VelmoraEngine::~VelmoraEngine()
{
    if (s_shared == this)
        s_shared = nullptr;
}

VelmoraEngine *VelmoraEngine::shared()
{
    return s_shared;
}

void VelmoraEngine::setShared(VelmoraEngine *engine)
{
    s_shared = engine;
}

void VelmoraEngine::setState(const EngineState &state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

// Zero means no poll is running, as after stop.
std::chrono::milliseconds VelmoraEngine::permissionPollInterval() const
{
    return m_permissionTimer ? m_permissionInterval : 0ms;
}

void VelmoraEngine::setupBindings()
{
    // Each event is handled in a task of its own on the main thread, after the
    // emitter has returned.
    m_lastHeldDelivered = m_hotkeyManager->isHotkeyHeld();
    // Only real changes against the last delivered value are passed on, so repeated notifications
    // with the same value never start or stop twice.
    connect(m_hotkeyManager, &HotkeyManager::isHotkeyHeldChanged, this, [this] {
        const bool held = m_hotkeyManager->isHotkeyHeld();
        if (held == m_lastHeldDelivered)
            return;
        m_lastHeldDelivered = held;
        QMetaObject::invokeMethod(
            this, [this, held] { handleHotkey(held); }, Qt::QueuedConnection);
    });
    // The state at construction is delivered too, so a key already held starts a recording.
    QMetaObject::invokeMethod(
        this, [this, held = m_lastHeldDelivered] { handleHotkey(held); }, Qt::QueuedConnection);
    connect(m_hotkeyManager, &HotkeyManager::unlockSubject, this, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // An unlock during a recording ends it the same way a key release would.
                if (m_state.isRecording())
                    stopAndTranscribe();
            },
            Qt::QueuedConnection);
    });
    connect(m_hotkeyManager, &HotkeyManager::cancelSubject, this, [this] {
        QMetaObject::invokeMethod(this, &VelmoraEngine::cancelRecording, Qt::QueuedConnection);
    });
    connect(m_hotkeyManager, &HotkeyManager::toggleTranslationSubject, this, [this] {
        QMetaObject::invokeMethod(this, &VelmoraEngine::toggleTranslation, Qt::QueuedConnection);
    });
}

void VelmoraEngine::handleHotkey(bool held)
{
    if (held) {
        startRecording();
        return;
    }
    // A release during a locked recording is ignored; the unlock event ends it instead.
    if (m_state.isRecording() && !m_hotkeyManager->isLocked())
        stopAndTranscribe();
}

void VelmoraEngine::startRecording()
{
    // Ignored while busy, so a press during a transcription starts nothing.
    if (m_state.isRecording() || m_state.isTranscribing())
        return;
    refreshPermissions();
    // No sound server is no refusal the desktop's settings could lift: the
    // user is told what is wrong in the pill, and the prompt asks only for
    // what a setting grants.
    const bool noSoundServer = m_microphoneStatus == MicrophoneAuthorizationStatus::restricted;
    // With no sound server the microphone is not counted as refused, so the permissions window is
    // not opened for it. The recording still does not start, since only authorized counts as
    // granted.
    const bool microphoneRefused = !m_isMicrophoneGranted && !noSoundServer;
    if (microphoneRefused || !m_isAccessibilityGranted) {
        vlog::error(lcEngine, "Missing permissions - showing popup");
        if (auto *delegate = AppDelegateInterface::shared())
            delegate->showPermissionsWindow(!microphoneRefused, m_isAccessibilityGranted);
    }
    if (noSoundServer) {
        vlog::error(lcEngine, "No sound server - the microphone cannot be recorded");
        showFailure(QStringLiteral(
            "No sound server is running, so Velmora cannot hear the microphone. Start PulseAudio or "
            "PipeWire, then try again."));
    }
    if (!(m_isMicrophoneGranted && m_isAccessibilityGranted))
        return;
    const QDateTime now = m_clock.now();
    // A warm-up request goes out on the first press and then at most once per 30 s of presses.
    if (!m_lastWarmupTime.isValid() ||
        m_lastWarmupTime.msecsTo(now) > std::chrono::milliseconds(warmUpSpacing).count()) {
        m_lastWarmupTime = now;
        warmUpAPI();
    }
    QPointer<VelmoraEngine> self(this);
    // The callback holds a QPointer, so an interruption reported after the engine is gone does
    // nothing.
    m_audioRecorder->onAudioInterrupted = [self] {
        if (self)
            self->handleAudioInterruption();
    };
    m_audioRecorder->startRecording();
    // The user's clipboard is saved while they speak, so the paste need not wait for it.
    m_textInjector->prepare();
    setState(EngineState(EngineState::recording));
    vlog::info(lcEngine, "Recording started");
}

QCoro::Task<void> VelmoraEngine::stopAndTranscribe()
{
    QPointer<VelmoraEngine> self(this);
    // Cleared first, so a locked recording ends here and the next press starts a new one.
    m_hotkeyManager->setIsLocked(false);
    // The last syllable is still on its way when the key goes up.
    std::optional<QVector<float>> finished = co_await m_audioRecorder->finishRecording();
    // A cancel, an interruption or a stop ended the recording meanwhile.
    if (!self || !finished)
        co_return;
    QVector<float> samples = std::move(*finished);
    const double rms = m_audioRecorder->lastRecordingRMS();
    // Written as a negation, so a NaN RMS also counts as silence.
    if (!(rms > silenceRms)) {
        vlog::info(lcEngine, "No speech detected RMS=%s — silently returning to idle",
                   vlog::Public{QString::asprintf("%.4f", rms)});
        setState(EngineState(EngineState::idle));
        co_return;
    }
    // For example, 12000 samples are 0.75 s and go on to transcription.
    const double duration = double(samples.size()) / sampleRate;
    if (!(duration > minimumSeconds)) {
        vlog::info(lcEngine, "Recording too short (%ss) — silently returning to idle",
                   vlog::Public{QString::asprintf("%.2f", duration)});
        setState(EngineState(EngineState::idle));
        co_return;
    }
    setState(EngineState(EngineState::transcribing));
    vlog::info(lcEngine, "Transcribing...");

    std::optional<TranscribeResult> result;
    QString failure;
    bool failureIsOwnWording = false;
    // Only the message and its wording flag are kept, so the exception is not needed after the
    // catch.
    try {
        result = co_await m_transcriber->transcribe(std::move(samples));
    } catch (const std::exception &e) {
        failure = describeError(e);
        failureIsOwnWording = vlog::isOwnWording(e);
    }
    // The engine may have been destroyed while the transcriber worked.
    if (!self)
        co_return;

    if (result) {
        // A result of only whitespace counts as empty.
        const QString text = result->text.trimmed();
        if (text.isEmpty()) {
            vlog::info(lcEngine, "API returned empty transcription — silently returning to idle");
            setState(EngineState(EngineState::idle));
            co_return;
        }
        m_lastTranscription = text;
        m_lastOriginalText = result->originalText;
        // A new result is shown in its translated form, so the next toggle pastes the original.
        m_showingTranslation = true;
        Q_EMIT lastTranscriptionChanged();
        vlog::debug(lcEngine, "[Engine] ✅ Transcribed: %s", text);
        // paste reports whether input access was granted; accessibilityNeededChanged is emitted
        // only when that flag flips.
        const bool trusted = m_textInjector->paste(text);
        if (m_accessibilityNeeded != !trusted) {
            m_accessibilityNeeded = !trusted;
            Q_EMIT accessibilityNeededChanged();
        }
        if (!trusted)
            vlog::error(lcEngine,
                        "Accessibility not granted - Cmd+V may be silently dropped. Text is on clipboard.");
        setState(EngineState(EngineState::idle));
        co_return;
    }

    // Silence-like failures return to idle quietly instead of showing a failure.
    if (isSilenceMessage(failure)) {
        vlog::info(lcEngine, "%s — silently returning to idle", vlog::Arg(failure, failureIsOwnWording));
        setState(EngineState(EngineState::idle));
        co_return;
    }
    vlog::error(lcEngine, "Transcription error: %s", vlog::Arg(failure, failureIsOwnWording));
    showFailure(failure);
}

void VelmoraEngine::showFailure(const QString &message)
{
    setState(EngineState::failure(message));
    // The display ends after 5 seconds unless a new recording has begun meanwhile.
    QPointer<VelmoraEngine> self(this);
    // The callback returns to idle only from an error state, so a recording or transcription begun
    // within the 5 s is left alone.
    m_errorTimer = m_clock.singleShot(errorDisplay, [self] {
        if (self && self->m_state.isError())
            self->setState(EngineState(EngineState::idle));
    });
}

void VelmoraEngine::cancelRecording()
{
    if (!m_state.isRecording())
        return;
    m_audioRecorder->stopRecording();
    setState(EngineState(EngineState::idle));
    vlog::info(lcEngine, "Recording cancelled by user");
}

void VelmoraEngine::handleAudioInterruption()
{
    if (!m_state.isRecording())
        return;
    vlog::error(lcEngine, "Audio interrupted - discarding recording");
    // A locked recording is over too: the next press must start one, not unlock.
    m_hotkeyManager->setIsLocked(false);
    m_audioRecorder->stopRecording();
    setState(EngineState(EngineState::idle));
}

void VelmoraEngine::toggleTranslation()
{
    // Only a result that carried a non-empty original text can be toggled.
    if (!m_lastOriginalText || m_lastOriginalText->isEmpty())
        return;
    // Each call pastes the other version again, so repeated toggles alternate between original and
    // translation.
    if (m_showingTranslation) {
        m_textInjector->paste(*m_lastOriginalText);
        m_showingTranslation = false;
        vlog::info(lcEngine, "Toggled to original text");
    } else {
        m_textInjector->paste(m_lastTranscription);
        m_showingTranslation = true;
        vlog::info(lcEngine, "Toggled to translated text");
    }
    Q_EMIT lastTranscriptionChanged();
}

void VelmoraEngine::start()
{
    // After a stop (sign-out), the poll and the wake observer come back with the engine.
    if (!m_permissionTimer)
        schedulePoll(fastPoll);
    observeWake();
    m_hotkeyManager->startMonitoring();
    // The monitor reports its outcome through a queued hop, so this reads the
    // outcome of an earlier attempt.
    const bool failed = m_hotkeyManager->eventTapFailed();
    if (failed && m_settings->hasCompletedOnboarding()) {
        setState(EngineState::failure(QStringLiteral(
            "Enable Accessibility in System Settings > Privacy & Security > Accessibility, then restart.")));
        vlog::error(lcEngine, "Event tap failed - accessibility not granted for this binary");
    } else if (failed) {
        vlog::info(lcEngine, "Accessibility not granted yet - onboarding will handle it");
    } else {
        vlog::info(lcEngine, "Engine started");
    }
}

void VelmoraEngine::stop()
{
    // Resetting the timer handle ends the poll, which permissionPollInterval then reports as 0.
    m_permissionTimer.reset();
    disconnect(m_wakeConnection);
    m_wakeConnection = {};
    m_hotkeyManager->stopMonitoring();
    if (m_audioRecorder->isRecording())
        m_audioRecorder->stopRecording();
    // Nothing would ever end a recording the stop has cut off.
    if (m_state.isRecording())
        setState(EngineState(EngineState::idle));
    vlog::info(lcEngine, "Engine stopped");
}

void VelmoraEngine::observeWake()
{
    // The stored connection allows only one connect, so repeated starts never connect handleWake
    // twice.
    if (m_wakeMonitor && !m_wakeConnection)
        m_wakeConnection = connect(m_wakeMonitor.get(), &WakeMonitor::woke, this, &VelmoraEngine::handleWake);
}

void VelmoraEngine::schedulePoll(std::chrono::milliseconds interval)
{
    // The old poll is dropped before the new one is made, so only one poll runs.
    m_permissionTimer.reset();
    m_permissionInterval = interval;
    QPointer<VelmoraEngine> self(this);
    // Each tick queues the refresh and checks the QPointer, so a tick after the engine is gone
    // does nothing.
    m_permissionTimer = m_clock.repeating(interval, [self] {
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self)
                    self->refreshPermissions();
            },
            Qt::QueuedConnection);
    });
}

void VelmoraEngine::refreshPermissions()
{
    // The first check only starts the monitor; it does not count as a new grant.
    const bool firstCheck = !m_permissionsChecked;
    m_permissionsChecked = true;
    const bool wasTrusted = m_isAccessibilityGranted;
    const bool trusted = m_inputAccess->isTrusted();
    m_microphoneStatus = m_microphone->status();
    const bool mic = m_microphoneStatus == MicrophoneAuthorizationStatus::authorized;
    if (trusted != m_isAccessibilityGranted || mic != m_isMicrophoneGranted) {
        m_isAccessibilityGranted = trusted;
        m_isMicrophoneGranted = mic;
        Q_EMIT permissionsChanged();
    }
    if (firstCheck) {
        // Trusted already at launch is no grant: the monitor goes in now, so that
        // its outcome is known when the startup task starts the engine, once.
        if (m_isAccessibilityGranted)
            m_hotkeyManager->startMonitoring();
    } else if (!wasTrusted && m_isAccessibilityGranted) {
        vlog::info(lcEngine, "Accessibility just granted - restarting hotkey monitor");
        // Stops the monitor and clears the failed flag before start, so start does not read the
        // old failure.
        m_hotkeyManager->stopMonitoring();
        m_hotkeyManager->setEventTapFailed(false);
        start();
    }

    // Fast means a poll exists at 2 s. With no poll, fast is false, so a missing permission
    // schedules a fast poll.
    const bool fast = m_permissionTimer && m_permissionInterval == fastPoll;
    if (m_isAccessibilityGranted && m_isMicrophoneGranted) {
        if (fast) {
            schedulePoll(slowPoll);
            vlog::info(lcEngine, "All permissions granted - reduced polling to 30s");
        }
    } else if (!fast) {
        schedulePoll(fastPoll);
        vlog::error(lcEngine, "Permission revoked - resumed fast polling");
    }
}

QCoro::Task<void> VelmoraEngine::requestMicrophonePermission()
{
    switch (m_microphone->status()) {
    case MicrophoneAuthorizationStatus::notDetermined:
        co_await m_microphone->requestAccess(); // the poll picks up the answer
        break;
    case MicrophoneAuthorizationStatus::restricted:
        vlog::error(lcEngine, "No sound server - the microphone cannot be recorded");
        break;
    case MicrophoneAuthorizationStatus::denied:
        vlog::error(lcEngine, "Microphone permission denied - open System Settings > Privacy > Microphone");
        break;
    case MicrophoneAuthorizationStatus::authorized:
        break;
    }
}

QCoro::Task<void> VelmoraEngine::runStartupTask()
{
    QPointer<VelmoraEngine> self(this);
    start();
    co_await requestMicrophonePermission();
    // The QPointer is checked after each await, since the engine may be destroyed while a task
    // waits.
    if (self && m_session)
        co_await m_session->waitForSessionRestore();
    if (!self)
        co_return;
    if (m_session && m_session->isLoggedIn()) {
        try {
            // A failed token fetch is only logged; the startup still schedules refreshes and warms
            // the service.
            co_await m_session->getIdToken();
        } catch (const std::exception &e) {
            vlog::error(lcEngine, "Initial token fetch failed: %s", e);
        }
        if (!self)
            co_return;
        m_session->scheduleRefresh();
        co_await warmUpAPI();
    }
    if (!self)
        co_return;
    // Set only after every step, so startupFinished is emitted once per engine.
    m_startupDone = true;
    Q_EMIT startupFinished();
}

void VelmoraEngine::handleWake()
{
    vlog::info(lcEngine, "System woke from sleep - refreshing credentials + warming API");
    QPointer<VelmoraEngine> self(this);
    // The lambda takes the QPointer by value, so its coroutine frame keeps it after handleWake
    // returns; the task is not kept.
    [](QPointer<VelmoraEngine> self) -> QCoro::Task<void> {
        if (self->m_session && self->m_session->isLoggedIn()) {
            try {
                co_await self->m_session->getIdToken();
            } catch (const std::exception &e) {
                vlog::error(lcEngine, "Post-wake token refresh failed: %s", e);
            }
        }
        if (self)
            co_await self->warmUpAPI();
    }(self);
}

QCoro::Task<void> VelmoraEngine::warmUpAPI()
{
    // Wakes the service up before the transcription needs it; the reply does not matter.
    co_await m_http.get(QNetworkRequest(Endpoints::healthURL()), 5s);
}
