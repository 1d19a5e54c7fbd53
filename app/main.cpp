#include "account/auth_state.h"
#include "account/browser_auth_bridge.h"
#include "account/firebase_auth_manager.h"
#include "account/github_link_flow.h"
#include "app/app_delegate.h"
#include "app/engine_factory.h"
#include "app/github_link_confirmation.h"
#include "app/view_factory.h"
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/core/build_settings.h"
#include "platform/core/log.h"
#include "platform/core/termination_signals.h"
#include "platform/desktop/settings_pane_opener.h"
#include "platform/desktop/single_instance.h"
#include "platform/desktop/xdg_autostart_login_item.h"
#include "platform/x11/window_activation.h"
#include "ui/app_icon_file.h"
#include "ui/shared_instances.h"

#include <QApplication>
#include <QQmlEngine>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    // Qt takes the startup id out of the environment when it connects to the display.
    const QString activationToken = SingleInstance::launchActivationToken();
    vlog::installJournalHandler();
    QApplication app(argc, argv);
    TerminationSignals::quitApplicationOnTermination();
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setWindowIcon(AppIconFile::icon());

    BuildSettings buildSettings;
    if (const QString problem = BuildSettings::load(buildSettings); !problem.isEmpty()) {
        std::fprintf(stderr, "velmora: %s\n", qUtf8Printable(problem));
        return 2;
    }
    vlog::info(lcApp, "Velmora %s starting", vlog::Public{QApplication::applicationVersion()});

    AppSettings *settings = AppSettings::shared();
    SharedInstances::provide(settings);
    XdgAutostartLoginItem loginItem;
    const std::unique_ptr<SingleInstance> instance = SingleInstance::createSession();
    const std::unique_ptr<WindowActivation> activation = WindowActivation::createSystem();
    QQmlEngine qml;
    ViewFactory views(&qml);

    // Made only once this process is known to be the one Velmora: a second
    // process never opens the keyring, watches the keyboard or sends a request.
    std::unique_ptr<VelmoraEngine> engine;
    std::unique_ptr<GitHubLinkFlow> linkFlow;
    std::unique_ptr<GitHubLinkConfirmation> linkConfirmation;
    AppDelegate *delegatePointer = nullptr;

    AppDelegate::Dependencies deps;
    deps.settings = settings;
    deps.loginItem = &loginItem;
    deps.instance = instance.get();
    deps.views = &views;
    deps.activation = activation.get();
    deps.settingsPanes = &SettingsPaneOpener::system();
    deps.googleRedirectSchemePrefix = buildSettings.googleRedirectSchemePrefix;
    deps.makeServices = [&] {
        engine = EngineFactory::createSystemEngine(settings, FirebaseAuthManager::shared());
        VelmoraEngine::setShared(engine.get());
        SharedInstances::provide(engine.get());
        SharedInstances::provide(engine->audioRecorder());
        FirebaseAuthManager *manager = FirebaseAuthManager::shared();
        AuthState *authState = AuthState::shared();
        SharedInstances::provide(manager);
        SharedInstances::provide(authState);

        linkFlow = std::make_unique<GitHubLinkFlow>(*manager, *authState, BrowserAuthBridge::shared());
        linkConfirmation = std::make_unique<GitHubLinkConfirmation>(*authState);
        linkFlow->setConfirmation(
            [confirmation = linkConfirmation.get()](QString prompt) { return confirmation->ask(prompt); });
        linkFlow->setActivation([&delegatePointer] {
            if (delegatePointer)
                delegatePointer->activateApplication();
        });

        AppDelegate::Services services;
        services.engine = engine.get();
        services.authManager = manager;
        services.authState = authState;
        services.linkFlow = linkFlow.get();
        services.handleAuthCallback = [](const QUrl &url) { handleAuthCallback(url); };
        return services;
    };

    AppDelegate delegate(std::move(deps));
    delegatePointer = &delegate;
    if (!delegate.launch(app.arguments().mid(1), activationToken))
        return 0;

    QObject::connect(&app, &QCoreApplication::aboutToQuit, engine.get(), &VelmoraEngine::stop);
    return app.exec();
}
