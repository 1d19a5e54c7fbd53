#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class AuthState;
class BrowserAuthBridge;
class FirebaseAuthManager;

// Links a GitHub identity to the signed-in account when the backend hands
// Velmora a GitHub token through the "velmora://auth/link-github" route. Any
// web page can open that route, so nothing happens until the user confirms.
// Reports only through the log.
class GitHubLinkFlow : public QObject
{
    Q_OBJECT

public:
    // Asks the user whether to go ahead; true to link.
    using Confirmation = std::function<QCoro::Task<bool>(QString prompt)>;

    static inline const QString confirmationPrompt =
        QStringLiteral("Link a GitHub account to your Velmora account?");

    GitHubLinkFlow(FirebaseAuthManager &manager, AuthState &state, BrowserAuthBridge &bridge,
                   QObject *parent = nullptr);

    // Without a confirmation every request is declined.
    void setConfirmation(Confirmation confirm) { m_confirm = std::move(confirm); }
    // Brings Velmora to the front once the route is handled.
    void setActivation(std::function<void()> activate) { m_activate = std::move(activate); }

    // The route: fails a pending browser sign-in, links when the URL carries a
    // "githubToken", then activates the application.
    QCoro::Task<> handleLinkRoute(QUrl url);
    // Asks the user first (a request that comes while another is being asked
    // about is dropped), signs in with Google when nobody is signed in, then
    // posts the GitHub token to the backend and stores the tokens it returns.
    QCoro::Task<> linkGitHub(QString githubToken);

private:
    FirebaseAuthManager &m_manager;
    AuthState &m_state;
    BrowserAuthBridge &m_bridge;
    Confirmation m_confirm;
    std::function<void()> m_activate;
    bool m_confirming = false; // the user has a link request before them
};
