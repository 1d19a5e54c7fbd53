/*
 * Starts the program and wires together its shared objects. main cleans the command line, sets up
 * the QApplication, reads the build settings and hands the URLs to a VelmoraApp. The constructor
 * builds settings, the single-instance session and the view factory, and gives the AppDelegate a
 * makeServices callback that creates the engine, the account objects and the linking flow. launch
 * runs the delegate and, only if this process stays, wires engine shutdown and creates the tray.
 */
#include "app/velmora_app.h"

#include "account/auth_state.h"
#include "account/browser_auth_bridge.h"
#include "account/firebase_auth_manager.h"
#include "account/github_link_flow.h"
#include "app/app_delegate.h"
#include "app/engine_factory.h"
#include "app/github_link_confirmation.h"
#include "app/menu_bar_extra.h"
#include "app/view_factory.h"
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/core/freed_memory.h"
#include "platform/core/build_settings.h"
#include "platform/core/log.h"
#include "platform/core/process_arguments.h"
#include "platform/core/termination_signals.h"
#include "platform/desktop/settings_pane_opener.h"
#include "platform/desktop/single_instance.h"
#include "platform/desktop/xdg_autostart_login_item.h"
#include "platform/x11/display_session.h"
#include "platform/x11/window_activation.h"
#include "platform/x11/x11_connection_loss.h"
#include "ui/ground/app_icon_file.h"
#include "ui/ground/shared_instances.h"
#include "ui/update/update_state.h"

#include <QApplication>
#include <QQuickWindow>

#include <cstdio>

int VelmoraApp::main(int argc, char *argv[])
{
    // A link or callback URL carries a token: it leaves the command line,
    // which every local user can read, before anything else happens; in a
    // second Velmora, which only hands it on, as well.
    ProcessArguments arguments(argc, argv);
    useOneHeapForAllThreads();
    // Qt takes the startup id out of the environment when it connects to the display.
    const QString activationToken = SingleInstance::launchActivationToken();
    vlog::installJournalHandler();
    // Built from arguments rather than the raw argv, so Qt only sees the command line after
    // ProcessArguments has handled it.
    QApplication app(arguments.argc(), arguments.argv());
    TerminationSignals::quitApplicationOnTermination();
    X11ConnectionLoss::install();
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setWindowIcon(AppIconFile::icon());

    BuildSettings buildSettings;
    // A build-settings problem goes to stderr and ends the process with status 2, before any
    // window or engine exists.
    if (const QString problem = BuildSettings::load(buildSettings); !problem.isEmpty()) {
        std::fprintf(stderr, "velmora: %s\n", qUtf8Printable(problem));
        return 2;
    }
    vlog::info(lcApp, "Velmora %s starting", vlog::Public{QApplication::applicationVersion()});

    VelmoraApp velmora(buildSettings.googleRedirectSchemePrefix);
    // mid(1) drops the program name, leaving the URLs. False means another instance took them, so
    // this process exits with 0 without entering the event loop.
    if (!velmora.launch(app.arguments().mid(1), activationToken))
        return 0;
    return app.exec();
}

// m_views receives &m_qml, which is declared before it and therefore already built; declaration
// order, not this list, decides that.
VelmoraApp::VelmoraApp(QString googleRedirectSchemePrefix, QObject *parent)
    : QObject(parent)
    , m_settings(AppSettings::shared())
    , m_updateState(UpdateState::shared())
    , m_loginItem(std::make_unique<XdgAutostartLoginItem>())
    , m_instance(SingleInstance::createSession())
    , m_activation(WindowActivation::createSystem())
    , m_views(std::make_unique<ViewFactory>(&m_qml))
{
    SharedInstances::provide(m_settings);

    AppDelegate::Dependencies deps;
    deps.settings = m_settings;
    deps.loginItem = m_loginItem.get();
    deps.instance = m_instance.get();
    deps.views = m_views.get();
    deps.activation = m_activation.get();
    deps.settingsPanes = &SettingsPaneOpener::system();
    deps.googleRedirectSchemePrefix = std::move(googleRedirectSchemePrefix);
    // Runs only when the delegate calls it. Everything it builds is owned by this object, so the
    // services it returns point into members that live as long as the app.
    deps.makeServices = [this] {
        m_engine = EngineFactory::createSystemEngine(m_settings, FirebaseAuthManager::shared());
        VelmoraEngine::setShared(m_engine.get());
        SharedInstances::provide(m_engine.get());
        SharedInstances::provide(m_engine->audioRecorder());
        FirebaseAuthManager *manager = FirebaseAuthManager::shared();
        m_authState = AuthState::shared();
        SharedInstances::provide(manager);
        SharedInstances::provide(m_authState);

        m_linkFlow = std::make_unique<GitHubLinkFlow>(*manager, *m_authState, BrowserAuthBridge::shared());
        m_linkConfirmation = std::make_unique<GitHubLinkConfirmation>(
            *m_authState, [this]() -> QWindow * { return m_delegate ? m_delegate->frontWindow() : nullptr; });
        m_linkFlow->setConfirmation(
            [confirmation = m_linkConfirmation.get()](QString prompt) { return confirmation->ask(prompt); });
        // A request dropped while the question waits brings the question to
        // the front, not another window over it.
        m_linkFlow->setActivation([this] {
            if (m_delegate)
                m_delegate->activateApplication();
        });

        AppDelegate::Services services;
        services.engine = m_engine.get();
        services.authManager = manager;
        services.authState = m_authState;
        services.linkFlow = m_linkFlow.get();
        services.handleAuthCallback = [](const QUrl &url) { handleAuthCallback(url); };
        services.waitingQuestion = [confirmation = m_linkConfirmation.get()] {
            return confirmation->window();
        };
        return services;
    };
    m_delegate = std::make_unique<AppDelegate>(std::move(deps));
}

VelmoraApp::~VelmoraApp() = default;

bool VelmoraApp::launch(const QStringList &urls, const QString &activationToken)
{
    // When the delegate reports that another instance is running, nothing else is set up: no
    // shutdown connection and no tray.
    if (!m_delegate->launch(urls, activationToken))
        return false;
    // On Wayland the launch continues; the limitation is only logged.
    if (DisplaySession::isWayland())
        vlog::error(lcApp,
                    "Wayland session: the hotkey and pasting need an X11 session; keyboard access is not "
                    "granted here");

    // Whatever ends the application (the menu, a signal, the session) ends
    // any recording and lets go of the keyboard first.
    connect(qApp, &QCoreApplication::aboutToQuit, m_engine.get(), &VelmoraEngine::stop);

    // Created after the delegate's launch, so it receives the engine and the account state made
    // during that launch.
    m_tray = std::make_unique<MenuBarExtra>(
        MenuBarExtra::forApplication(&m_qml, m_engine.get(), m_settings, m_authState, m_updateState));
    // Every show of the popup calls registerTerminationObserver, but only the first one connects.
    connect(m_tray->popup(), &MenuBarPopup::shown, this, &VelmoraApp::registerTerminationObserver);
    return true;
}

void VelmoraApp::registerTerminationObserver()
{
    // std::exchange sets the flag and returns its previous value, so the second and later calls
    // return here.
    if (std::exchange(m_terminationObserved, true))
        return;
    // The engine is held through a QPointer because the quit signal may arrive after it is gone;
    // it is stopped before the log line is written.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [engine = QPointer<VelmoraEngine>(m_engine.get())] {
        if (engine)
            engine->stop();
        vlog::info(lcApp, "Engine stopped before exit");
    });
}
