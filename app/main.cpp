#include "account/firebase_auth_manager.h"
#include "app/engine_factory.h"
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/core/build_settings.h"
#include "platform/core/log.h"
#include "platform/core/termination_signals.h"
#include "ui/recording_indicator_window_controller.h"
#include "ui/shared_instances.h"

#include <QApplication>
#include <QQmlEngine>

#include <cstdio>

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
    VelmoraEngine *engine =
        EngineFactory::createSystemEngine(settings, FirebaseAuthManager::shared()).release();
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
