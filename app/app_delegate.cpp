#include "app/app_delegate.h"

#include "account/auth_state.h"
#include "account/firebase_auth_manager.h"
#include "account/github_link_flow.h"
#include "app/url_router.h"
#include "app/view_factory.h"
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/hotkey_option.h"
#include "engine/launch_at_login.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/core/freed_memory.h"
#include "platform/core/log.h"
#include "platform/desktop/settings_pane_opener.h"
#include "platform/desktop/single_instance.h"
#include "platform/x11/window_activation.h"
#include "ui/pill/recording_indicator_window_controller.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace {

struct WindowSpec {
    const char *view;
    QSize contentSize;
    const char *title;
    bool miniaturizable;
    bool floating;
};

const WindowSpec &specOf(AppDelegate::Window slot)
{
    using W = AppDelegate::Window;
    static const WindowSpec settings{"SettingsView", {580, 390}, "Velmora Settings", true, false};
    static const WindowSpec onboarding{"OnboardingView", {580, 430}, "Welcome to Velmora", true, false};
    static const WindowSpec login{"LoginView", {380, 440}, "Velmora", true, false};
    static const WindowSpec permissions{
        "PermissionsRequiredView", {352, 280}, "Permissions Required", true, false};
    static const WindowSpec snooze{"UpdateSnoozeBannerView", {360, 150}, "Update Available", false, true};
    switch (slot) {
    case W::settings:
        return settings;
    case W::onboarding:
        return onboarding;
    case W::login:
        return login;
    case W::permissions:
        return permissions;
    case W::snooze:
        break;
    }
    return snooze;
}

} // namespace

AppDelegate::AppDelegate(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
}

AppDelegate::~AppDelegate()
{
    if (AppDelegateInterface::shared() == this)
        AppDelegateInterface::setShared(nullptr);
    for (Slot &slot : m_slots) {
        if (!slot.window)
            continue;
        // ~QWindow hides a window still shown when its QQuickWindow part is
        // already gone: the handlers here must not take it for one.
        slot.window->disconnect(this);
        delete slot.window.data();
    }
}

QSize AppDelegate::contentSize(Window slot)
{
    return specOf(slot).contentSize;
}

QString AppDelegate::title(Window slot)
{
    return QString::fromUtf8(specOf(slot).title);
}

bool AppDelegate::launch(const QStringList &urls, const QString &activationToken)
{
    AppDelegateInterface::setShared(this);
    // Every process applies it, a second one too.
    setLaunchAtLogin(m_deps.settings->autoLaunch(), *m_deps.loginItem);

    SingleInstance::Role role = m_deps.instance->claim();
    // The first may have ended between our claim and our call: then we are it.
    if (role == SingleInstance::Role::second && !m_deps.instance->handOver(urls, activationToken))
        role = m_deps.instance->claim();
    if (role == SingleInstance::Role::second) {
        vlog::error(lcApp, "Another instance is already running. Quitting.");
        return false;
    }
    connect(m_deps.instance, &SingleInstance::requested, this, &AppDelegate::handleRequest);
    vlog::info(lcApp, "Application launched");
    // Velmora lives in the tray: closing every window leaves it running.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // The first window's view loads meanwhile (a signed-in user's is the likely one).
    m_deps.views->preload(QString::fromUtf8(
        specOf(m_deps.settings->hasCompletedOnboarding() ? Window::settings : Window::onboarding).view));
    m_services = m_deps.makeServices();
    m_updates = new UpdateChecker(m_deps.updates, this);
    m_recordingIndicator = new RecordingIndicatorWindowController(m_deps.views->engine(), m_services.engine,
                                                                  m_services.engine->audioRecorder(), this);
    UrlRouter::Targets targets;
    targets.authCallback = m_services.handleAuthCallback;
    targets.linkRoute = [flow = QPointer<GitHubLinkFlow>(m_services.linkFlow)](QUrl url) -> QCoro::Task<> {
        if (flow)
            co_await flow->handleLinkRoute(std::move(url));
    };
    targets.activate = [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->activateApplication();
    };
    m_router = new UrlRouter(m_deps.googleRedirectSchemePrefix, std::move(targets), this);

    // What reads no signed-in flag starts now, also while the keyring waits
    // for its unlock prompt: the version check, and the pill and the
    // deferred update following the engine (a press records meanwhile).
    UpdateChecker::Shell updateShell;
    updateShell.engineState = [engine = QPointer<VelmoraEngine>(m_services.engine)] {
        return engine ? engine->state() : EngineState();
    };
    updateShell.showBanner = [this](const QVariantMap &view) { return showSnoozeWindow(view); };
    updateShell.closeBanner = [this] { closeWindow(Window::snooze); };
    m_updates->start(std::move(updateShell));
    followEngine();

    // This process's own window comes up with its launcher's token by Qt's
    // doing; only its URLs are routed here.
    m_ownUrls = urls;
    finishLaunch();
    return true;
}

void AppDelegate::followEngine()
{
    VelmoraEngine *engine = m_services.engine;
    const auto showPill = [this, engine] {
        QMetaObject::invokeMethod(
            this, [this, state = engine->state()] { updateRecordingIndicator(state); }, Qt::QueuedConnection);
    };
    connect(engine, &VelmoraEngine::stateChanged, this, showPill);
    showPill();

    connect(engine, &VelmoraEngine::stateChanged, this, [this, engine] {
        QMetaObject::invokeMethod(
            this, [this, state = engine->state()] { m_updates->fireDeferredForceUpdate(state); },
            Qt::QueuedConnection);
    });
}

QCoro::Task<> AppDelegate::finishLaunch()
{
    QPointer<AppDelegate> self(this);
    // Every decision below reads the signed-in flag: it must be the restored
    // one, not the "signed out" of a keyring not read yet (or still locked).
    co_await m_services.authManager->waitForSessionRestore();
    if (!self)
        co_return;

    // The flag as the account state publishes it: its current value first,
    // after the account state has taken over the restored session (it does so
    // on a later pass of the event loop), then every change.
    AuthState *authState = m_services.authState;
    const auto deliver = [self, authState] {
        if (self && authState)
            self->handleLoginStateChange(authState->isLoggedIn());
    };
    connect(authState, &AuthState::isLoggedInChanged, this, [this, authState] {
        QMetaObject::invokeMethod(
            this, [this, loggedIn = authState->isLoggedIn()] { handleLoginStateChange(loggedIn); },
            Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(authState, deliver, Qt::QueuedConnection);

    QMetaObject::invokeMethod(
        this,
        [this] {
            openFirstWindow();
            prepareRecordingIndicator();
        },
        Qt::QueuedConnection);

    // This process's own URLs, then the requests that came meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_launched = true;
            openUrls(std::exchange(m_ownUrls, {}));
            const auto waiting = std::exchange(m_waitingRequests, {});
            for (const auto &[urls, token] : waiting)
                handleRequest(urls, token);
        },
        Qt::QueuedConnection);
}

void AppDelegate::prepareRecordingIndicator()
{
    // The pill's window and view are made before the first press needs them,
    // and after the first window has been drawn, which they would delay.
    QQuickWindow *first = m_frontWindow;
    if (!first) {
        QTimer::singleShot(0, m_recordingIndicator, &RecordingIndicatorWindowController::prepare);
        return;
    }
    auto drawn = std::make_shared<QMetaObject::Connection>();
    *drawn = connect(
        first, &QQuickWindow::frameSwapped, m_recordingIndicator,
        [indicator = m_recordingIndicator, drawn] {
            disconnect(*drawn);
            indicator->prepare();
        },
        Qt::QueuedConnection);
}

void AppDelegate::openFirstWindow()
{
    if (m_services.authManager->isLoggedIn()) {
        if (m_deps.settings->hasCompletedOnboarding())
            showSettingsWindow();
        else
            showOnboardingWindow();
        return;
    }
    showLoginWindow();
}

void AppDelegate::handleRequest(const QStringList &urls, const QString &activationToken)
{
    if (!m_launched) {
        m_waitingRequests.append({urls, activationToken});
        return;
    }
    m_activationToken = activationToken;
    if (urls.isEmpty()) {
        // Velmora started again: a question waiting for its answer, else the
        // window that fits, as at launch.
        if (!bringWaitingQuestionToFront())
            openFirstWindow();
        return;
    }
    openUrls(urls);
}

void AppDelegate::openUrls(const QStringList &urls)
{
    m_router->open(urls);
}

void AppDelegate::handleLoginStateChange(bool isLoggedIn)
{
    AuthState *authState = m_services.authState;
    if (!isLoggedIn) {
        m_services.engine->stop();
        if (!authState->suppressLoginPrompt())
            showLoginWindow();
        authState->setSuppressLoginPrompt(false);
        return;
    }
    closeWindow(Window::login);
    m_services.engine->start();
    if (!m_deps.settings->hasCompletedOnboarding())
        showOnboardingWindow();
}

void AppDelegate::updateRecordingIndicator(const EngineState &state)
{
    if (state.isIdle())
        m_recordingIndicator->hide();
    else
        m_recordingIndicator->show();
}

void AppDelegate::completeOnboarding()
{
    closeWindow(Window::onboarding);
    VelmoraEngine *engine = m_services.engine;
    engine->refreshPermissions();
    engine->hotkeyManager()->stopMonitoring();
    engine->hotkeyManager()->setEventTapFailed(false);
    engine->start();
    m_updates->postReadyNotification(m_deps.settings->selectedHotkey().displayName());
}

void AppDelegate::showLoginWindow()
{
    Slot &slot = slotFor(Window::login);
    if (slot.window && slot.window->isVisible()) {
        bringToFront(slot.window);
        return;
    }
    makeWindow(Window::login,
               {{QStringLiteral("authState"), QVariant::fromValue<QObject *>(m_services.authState)}});
}

void AppDelegate::showSettingsWindow()
{
    Slot &slot = slotFor(Window::settings);
    if (slot.window && slot.window->isVisible()) {
        bringToFront(slot.window);
        return;
    }
    makeWindow(Window::settings,
               {{QStringLiteral("engine"), QVariant::fromValue<QObject *>(m_services.engine)},
                {QStringLiteral("settings"), QVariant::fromValue<QObject *>(m_deps.settings)}});
}

void AppDelegate::showOnboardingWindow()
{
    Slot &slot = slotFor(Window::onboarding);
    if (slot.window && slot.window->isVisible()) {
        bringToFront(slot.window);
        return;
    }
    QQuickItem *view = makeWindow(
        Window::onboarding, {{QStringLiteral("settings"), QVariant::fromValue<QObject *>(m_deps.settings)}});
    connectAction(view, "complete()", "completeOnboarding()");
}

void AppDelegate::showPermissionsWindow(bool micGranted, bool accessibilityGranted)
{
    Slot &slot = slotFor(Window::permissions);
    if (slot.window && slot.window->isVisible()) {
        bringToFront(slot.window);
        return;
    }
    // The view's actions act on the flags this window was built with.
    m_permissionsMicGranted = micGranted;
    QQuickItem *view =
        makeWindow(Window::permissions, {{QStringLiteral("micGranted"), micGranted},
                                         {QStringLiteral("accessibilityGranted"), accessibilityGranted}});
    connectAction(view, "openSettings()", "openPermissionSettingsFromView()");
    connectAction(view, "dismiss()", "dismissPermissionsWindow()");
    // A prompt whose reason is gone (the microphone or keyboard access came
    // back) would ask the user for what is there: it goes.
    VelmoraEngine *engine = m_services.engine;
    if (engine && slot.window) {
        connect(engine, &VelmoraEngine::permissionsChanged, slot.window,
                [this, engine, micGranted, accessibilityGranted] {
                    if ((micGranted || engine->isMicrophoneGranted()) &&
                        (accessibilityGranted || engine->isAccessibilityGranted()))
                        closeWindow(Window::permissions);
                });
    }
}

void AppDelegate::openPermissionSettingsFromView()
{
    openPermissionSettings(m_permissionsMicGranted);
}

void AppDelegate::dismissPermissionsWindow()
{
    closeWindow(Window::permissions);
}

void AppDelegate::connectAction(QQuickItem *view, const char *signal, const char *slot)
{
    if (!view)
        return;
    const int signalIndex = view->metaObject()->indexOfSignal(signal);
    if (signalIndex < 0) {
        vlog::error(lcApp, "The view %s has no action %s",
                    vlog::Public{QString::fromUtf8(view->metaObject()->className())},
                    vlog::Public{QString::fromUtf8(signal)});
        return;
    }
    connect(view, view->metaObject()->method(signalIndex), this,
            metaObject()->method(metaObject()->indexOfSlot(slot)));
}

QQuickItem *AppDelegate::showSnoozeWindow(const QVariantMap &viewProperties)
{
    closeWindow(Window::snooze);
    return makeWindow(Window::snooze, viewProperties);
}

void AppDelegate::closeWindow(Window which)
{
    Slot &slot = slotFor(which);
    if (QQuickWindow *window = slot.window) {
        window->hide();
        window->deleteLater();
    }
    slot = {};
}

void AppDelegate::openPermissionSettings(bool micGranted)
{
    // With the microphone granted, keyboard access is what is missing.
    m_deps.settingsPanes->open(micGranted ? SettingsPaneOpener::Pane::keyboardAccess
                                          : SettingsPaneOpener::Pane::microphone);
    closeWindow(Window::permissions);
}

QQuickWindow *AppDelegate::window(Window slot) const
{
    return slotFor(slot).window;
}

QQuickItem *AppDelegate::view(Window slot) const
{
    return slotFor(slot).view;
}

QQuickItem *AppDelegate::makeWindow(Window which, const QVariantMap &properties)
{
    const WindowSpec &spec = specOf(which);
    QQuickItem *view = m_deps.views->make(QString::fromUtf8(spec.view), properties);
    if (!view)
        return nullptr;

    auto *window = new QQuickWindow;
    Qt::WindowFlags flags =
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (spec.miniaturizable)
        flags |= Qt::WindowMinimizeButtonHint;
    if (spec.floating)
        flags |= Qt::WindowStaysOnTopHint;
    window->setFlags(flags);
    window->setTitle(QString::fromUtf8(spec.title));
    window->setColor(QGuiApplication::palette().color(QPalette::Window));
    view->setParent(window);
    view->setParentItem(window->contentItem());

    // The window is its own size or the view's, whichever is larger, so a view
    // whose frame is larger than its window is never clipped; the view keeps
    // its own size (or fills a side for which it asks none), centred.
    const auto fit = [window, view, spec] {
        const QSizeF asked(view->implicitWidth(), view->implicitHeight());
        const QSize size(std::max(spec.contentSize.width(), int(std::ceil(asked.width()))),
                         std::max(spec.contentSize.height(), int(std::ceil(asked.height()))));
        const QSizeF viewSize(asked.width() > 0 ? asked.width() : size.width(),
                              asked.height() > 0 ? asked.height() : size.height());
        view->setSize(viewSize);
        view->setPosition(
            QPointF((size.width() - viewSize.width()) / 2, (size.height() - viewSize.height()) / 2));
        window->setMinimumSize(size);
        window->setMaximumSize(size);
        window->resize(size);
    };
    fit();
    connect(view, &QQuickItem::implicitWidthChanged, window, fit);
    connect(view, &QQuickItem::implicitHeightChanged, window, fit);

    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }

    // A window the user closed is never shown again (the next request makes
    // a new one), so its graphics are given up when it hides, and what they
    // held goes back to the system rather than into the process's keeping.
    window->setPersistentGraphics(false);
    window->setPersistentSceneGraph(false);
    connect(window, &QWindow::visibleChanged, this, [window](bool visible) {
        if (!visible)
            window->releaseResources();
    });
    // Emitted by the render thread once the window's graphics are gone.
    connect(window, &QQuickWindow::sceneGraphInvalidated, this, &returnFreedMemoryToSystem,
            Qt::QueuedConnection);
    connect(window, &QObject::destroyed, this, &returnFreedMemoryToSystem, Qt::QueuedConnection);

    // Replaces (and releases) whatever the slot held.
    closeWindow(which);
    Slot &slot = slotFor(which);
    slot.window = window;
    slot.view = view;
    bringToFront(window);
    Q_EMIT windowMade(which);
    return view;
}

void AppDelegate::bringToFront(QQuickWindow *window)
{
    m_frontWindow = window;
    m_deps.activation->activate(window, takeActivationToken());
}

bool AppDelegate::bringWaitingQuestionToFront()
{
    QWindow *question = m_services.waitingQuestion ? m_services.waitingQuestion() : nullptr;
    if (!question)
        return false;
    m_deps.activation->activate(question, takeActivationToken());
    return true;
}

void AppDelegate::activateApplication()
{
    // A question still waiting for its answer stays in front: nothing the
    // user did not ask for comes over it.
    if (bringWaitingQuestionToFront())
        return;
    if (QQuickWindow *front = frontWindow())
        bringToFront(front);
}

QQuickWindow *AppDelegate::frontWindow() const
{
    if (m_frontWindow && m_frontWindow->isVisible())
        return m_frontWindow;
    QQuickWindow *front = nullptr;
    for (const Slot &slot : m_slots) {
        if (slot.window && slot.window->isVisible())
            front = slot.window;
    }
    return front;
}

QString AppDelegate::takeActivationToken()
{
    return std::exchange(m_activationToken, QString());
}
