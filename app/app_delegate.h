#pragma once

#include "app/update_checker.h"
#include "engine/app_delegate_interface.h"
#include "engine/engine_state.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <functional>
#include <memory>

class AppSettings;
class AuthState;
class FirebaseAuthManager;
class GitHubLinkFlow;
class LoginItemService;
class QQuickItem;
class QQuickWindow;
class QWindow;
class RecordingIndicatorWindowController;
class SettingsPaneOpener;
class SingleInstance;
class UrlRouter;
class VelmoraEngine;
class ViewFactory;
class WindowActivation;

// The application shell: runs the launch, keeps Velmora to one process, owns
// every window but the recording pill's panel, follows the account and the
// engine, and routes the URLs the browser hands back. Main thread only.
class AppDelegate : public QObject, public AppDelegateInterface
{
    Q_OBJECT

public:
    // The window slots.
    enum class Window { settings, onboarding, login, permissions, snooze };
    Q_ENUM(Window)

    // What exists only once this process is known to be the one Velmora.
    struct Services {
        VelmoraEngine *engine = nullptr;
        FirebaseAuthManager *authManager = nullptr;
        AuthState *authState = nullptr;
        GitHubLinkFlow *linkFlow = nullptr;
        // Completes a browser sign-in with its callback URL.
        std::function<void(const QUrl &)> handleAuthCallback;
        // The window of a question waiting for the user's answer (the GitHub
        // link's), or null: while it waits, it is what comes to the front.
        std::function<QWindow *()> waitingQuestion;
    };

    struct Dependencies {
        AppSettings *settings = nullptr;
        LoginItemService *loginItem = nullptr;
        SingleInstance *instance = nullptr;
        // Called once, after the single-instance rule, in a process that runs on.
        std::function<Services()> makeServices;
        ViewFactory *views = nullptr;
        WindowActivation *activation = nullptr;
        SettingsPaneOpener *settingsPanes = nullptr;
        QString googleRedirectSchemePrefix;
        UpdateChecker::Dependencies updates;
    };

    explicit AppDelegate(Dependencies deps, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence. urls and activationToken are this process's own
    // request (its arguments and its launcher's token): handed to the running
    // Velmora when there is one (false: this process must end), otherwise the
    // URLs are routed here.
    bool launch(const QStringList &urls, const QString &activationToken);
    // The launch has finished its steps, the first window included.
    bool isLaunched() const { return m_launched; }

    void showLoginWindow() override;
    void showSettingsWindow() override;
    void showOnboardingWindow();
    void showPermissionsWindow(bool micGranted, bool accessibilityGranted) override;
    // The update reminder banner: always a new window; the view is returned so
    // its builder can answer its actions.
    QQuickItem *showSnoozeWindow(const QVariantMap &viewProperties);
    // Orders out the window in slot and empties the slot.
    void closeWindow(Window slot);
    void openPermissionSettings(bool micGranted);

    void handleLoginStateChange(bool isLoggedIn);
    void updateRecordingIndicator(const EngineState &state);
    // Routes the URLs the browser handed back, each in its own task, in order.
    void openUrls(const QStringList &urls);
    // Brings Velmora's window to the front: a question waiting for its
    // answer, else the window in front.
    void activateApplication();
    // The window last brought to the front while it is shown, else any shown
    // one; null when none is.
    QQuickWindow *frontWindow() const;

    QQuickWindow *window(Window slot) const;
    QQuickItem *view(Window slot) const;
    RecordingIndicatorWindowController *recordingIndicator() const { return m_recordingIndicator; }
    UpdateChecker *updateChecker() const { return m_updates; }

    // The content size and title each window is made with.
    static QSize contentSize(Window slot);
    static QString title(Window slot);

public Q_SLOTS:
    // The onboarding view's completion action.
    void completeOnboarding();

Q_SIGNALS:
    // A window was made for slot (not when an existing one came to the front).
    void windowMade(AppDelegate::Window slot);

private Q_SLOTS:
    void openPermissionSettingsFromView();
    void dismissPermissionsWindow();

private:
    struct Slot {
        QPointer<QQuickWindow> window;
        QPointer<QQuickItem> view;
    };

    QCoro::Task<> finishLaunch();
    // The pill and the deferred forced update follow the engine's state.
    void followEngine();
    void openFirstWindow();
    void prepareRecordingIndicator();
    void handleRequest(const QStringList &urls, const QString &activationToken);
    QQuickItem *makeWindow(Window slot, const QVariantMap &properties);
    // Connects a view's action (a signal) to one of our slots.
    void connectAction(QQuickItem *view, const char *signal, const char *slot);
    void bringToFront(QQuickWindow *window);
    // False when no question waits.
    bool bringWaitingQuestionToFront();
    QString takeActivationToken();
    Slot &slotFor(Window slot) { return m_slots[static_cast<size_t>(slot)]; }
    const Slot &slotFor(Window slot) const { return m_slots[static_cast<size_t>(slot)]; }

    Dependencies m_deps;
    Services m_services;
    std::array<Slot, 5> m_slots;
    RecordingIndicatorWindowController *m_recordingIndicator = nullptr;
    UrlRouter *m_router = nullptr;
    UpdateChecker *m_updates = nullptr;
    QPointer<QQuickWindow> m_frontWindow;
    QString m_activationToken;
    QStringList m_ownUrls;
    QList<std::pair<QStringList, QString>> m_waitingRequests; // arrived before the launch finished
    bool m_permissionsMicGranted = false;
    bool m_launched = false;
};
