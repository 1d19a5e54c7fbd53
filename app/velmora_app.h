#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

#include <memory>

class AppDelegate;
class AppSettings;
class AuthState;
class GitHubLinkConfirmation;
class GitHubLinkFlow;
class MenuBarExtra;
class SingleInstance;
class UpdateState;
class VelmoraEngine;
class ViewFactory;
class WindowActivation;
class XdgAutostartLoginItem;

// The program: owns the objects the whole application shares (settings,
// engine, account state, update state), the application delegate that makes
// every window, and the one tray. Made once the QApplication exists. Main
// thread only.
class VelmoraApp : public QObject
{
    Q_OBJECT

public:
    // The entry: sets the application up, launches it and runs the event loop
    // until it quits. The process's exit status.
    static int main(int argc, char *argv[]);

    explicit VelmoraApp(QString googleRedirectSchemePrefix, QObject *parent = nullptr);
    ~VelmoraApp() override;

    // Launches the delegate with this process's own request (its URLs and its
    // launcher's token). False when another Velmora runs and has been handed
    // the request: this process must end.
    bool launch(const QStringList &urls, const QString &activationToken);

    AppSettings *settings() const { return m_settings; }
    // The engine and the account state exist once the launch has gone past
    // the single-instance rule.
    VelmoraEngine *engine() const { return m_engine.get(); }
    AuthState *authState() const { return m_authState; }
    UpdateState *updateState() const { return m_updateState; }
    AppDelegate *appDelegate() const { return m_delegate.get(); }
    MenuBarExtra *menuBarExtra() const { return m_tray.get(); }

    // From the first time the menu appears, the application's quit stops the
    // engine and says so in the log.
    void registerTerminationObserver();

private:
    AppSettings *m_settings = nullptr;
    AuthState *m_authState = nullptr;
    UpdateState *m_updateState = nullptr;
    std::unique_ptr<XdgAutostartLoginItem> m_loginItem;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<WindowActivation> m_activation;
    QQmlEngine m_qml;
    std::unique_ptr<ViewFactory> m_views;
    // Made only once this process is known to be the one Velmora: a second
    // process never opens the keyring, watches the keyboard or sends a request.
    std::unique_ptr<VelmoraEngine> m_engine;
    std::unique_ptr<GitHubLinkFlow> m_linkFlow;
    std::unique_ptr<GitHubLinkConfirmation> m_linkConfirmation;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<MenuBarExtra> m_tray;
    bool m_terminationObserved = false;
};
