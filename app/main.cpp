#include "account/firebase_auth_manager.h"
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/audio/audio_factory.h"
#include "platform/core/build_settings.h"
#include "platform/x11/input_factory.h"
#include "platform/core/log.h"
#include "platform/core/termination_signals.h"
#include "platform/desktop/wake_monitor.h"
#include "transcription/cloud_transcriber.h"
#include "ui/recording_indicator_window_controller.h"
#include "ui/shared_instances.h"

#include <QApplication>
#include <QQmlEngine>

#include <cstdio>

namespace {

// The application's engine with the system's services.
VelmoraEngine *makeEngine(AppSettings *settings)
{
    VelmoraEngine::Dependencies deps;
    deps.settings = settings;
    deps.hotkeyManager = new HotkeyManager(settings);
    deps.audioRecorder = new AudioRecorder();
    deps.textInjector = new TextInjector();
    CloudTranscriber::Dependencies cloud;
    cloud.session = FirebaseAuthManager::shared();
    cloud.settings = settings;
    deps.transcriber = std::make_unique<CloudTranscriber>(std::move(cloud));
    deps.inputAccess = InputFactory::createInputAccess();
    deps.microphone = createMicrophoneAuthorization();
    deps.session = FirebaseAuthManager::shared();
    deps.wakeMonitor = WakeMonitor::createSystem();
    return new VelmoraEngine(std::move(deps));
}

} // namespace

int main(int argc, char *argv[])
{
    vlog::installJournalHandler();
    QApplication app(argc, argv);
    TerminationSignals::quitApplicationOnTermination();
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    BuildSettings buildSettings;
    if (const QString problem = BuildSettings::load(buildSettings); !problem.isEmpty()) {
        std::fprintf(stderr, "velmora: %s\n", qUtf8Printable(problem));
        return 2;
    }
    vlog::info(lcApp, "Velmora %s starting", vlog::Public{QApplication::applicationVersion()});

    AppSettings *settings = AppSettings::shared();
    SharedInstances::provide(settings);
    VelmoraEngine *engine = makeEngine(settings);
    VelmoraEngine::setShared(engine);
    SharedInstances::provide(engine->audioRecorder());

    // Until the application shell exists, the pill follows the engine directly.
    QQmlEngine qml;
    RecordingIndicatorWindowController pill(&qml, engine, engine->audioRecorder());
    pill.followEngineState();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, engine, &VelmoraEngine::stop);
    const int status = app.exec();
    delete engine;
    return status;
}
