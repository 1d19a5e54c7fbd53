/*
 * Builds the application's engine by filling VelmoraEngine's dependency record with system-backed
 * services, one per field, and handing the whole record to the engine's constructor.
 */
#include "app/engine_factory.h"

#include "account/firebase_auth_manager.h"
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/audio/audio_factory.h"
#include "platform/desktop/wake_monitor.h"
#include "platform/x11/input_factory.h"
#include "transcription/cloud_transcriber.h"

std::unique_ptr<VelmoraEngine> EngineFactory::createSystemEngine(AppSettings *settings,
                                                                 FirebaseAuthManager *session)
{
    VelmoraEngine::Dependencies deps;
    deps.settings = settings;
    deps.hotkeyManager = new HotkeyManager(settings);
    deps.audioRecorder = new AudioRecorder();
    deps.textInjector = new TextInjector();
    // The cloud transcriber gets the same session and settings objects that the engine itself
    // receives.
    CloudTranscriber::Dependencies cloud;
    cloud.session = session;
    cloud.settings = settings;
    deps.transcriber = std::make_unique<CloudTranscriber>(std::move(cloud));
    deps.inputAccess = InputFactory::createInputAccess();
    deps.microphone = createMicrophoneAuthorization();
    deps.session = session;
    deps.wakeMonitor = WakeMonitor::createSystem();
    // The record is moved because it holds the transcriber's unique_ptr, which cannot be copied.
    return std::make_unique<VelmoraEngine>(std::move(deps));
}
