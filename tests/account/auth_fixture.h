#pragma once

#include "account/auth_config.h"
#include "account/browser_auth_bridge.h"
#include "account/firebase_auth_error.h"
#include "account/firebase_auth_manager.h"
#include "platform/net/http_client.h"
#include "tests/support/fake_secret_store.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_url_opener.h"
#include "tests/support/test_http_server.h"

#include <QCoroTask>

#include <memory>
#include <optional>

// Every endpoint of the account code on one test server.
inline AuthConfig configFor(const TestHttpServer &server)
{
    AuthConfig c;
    c.identityApiKey = QStringLiteral("AIzaTestKey_0123456789-abcdefghijklmnop");
    c.googleClientId =
        QStringLiteral("123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com");
    c.githubClientId = QStringLiteral("Iv1.0123456789abcdef");
    c.hostedSignInPage = QStringLiteral("https://velmora-test.firebaseapp.com");
    c.secureTokenHost = server.url();
    c.googleOAuthHost = server.url();
    c.googleTokenHost = server.url();
    c.identityToolkitHost = server.url();
    c.githubHost = server.url();
    c.serviceBaseUrl = server.url();
    c.authSyncUrl = QUrl(server.origin() + QStringLiteral("/v1/auth/sync"));
    c.authMeUrl = QUrl(server.origin() + QStringLiteral("/v1/auth/me"));
    c.authTimezoneUrl = QUrl(server.origin() + QStringLiteral("/v1/auth/timezone"));
    return c;
}

// The account code's surroundings: a test server for every service, a fake
// secret store, simulated time and a browser stand-in.
struct AuthHarness {
    TestHttpServer server;
    FakeSecretStore store;
    ManualClock clock;
    HttpClient http{clock};
    RecordingUrlOpener browser;
    BrowserAuthBridge bridge{browser, clock};

    std::unique_ptr<FirebaseAuthManager> manager(SecretStore *otherStore = nullptr)
    {
        return managerWith(configFor(server), otherStore);
    }
    std::unique_ptr<FirebaseAuthManager> managerWith(const AuthConfig &config,
                                                     SecretStore *otherStore = nullptr)
    {
        return std::make_unique<FirebaseAuthManager>(config, otherStore ? *otherStore : store, http, clock,
                                                     bridge);
    }
};

// The outcome of a getIdToken started without waiting for it.
struct TokenOutcome {
    bool done = false;
    QString token;
    std::optional<FirebaseAuthError::Code> error;
    QString otherError;
};

inline QCoro::Task<> collectToken(FirebaseAuthManager *manager, std::shared_ptr<TokenOutcome> out)
{
    try {
        out->token = co_await manager->getIdToken();
    } catch (const FirebaseAuthError &e) {
        out->error = e.code();
    } catch (const std::exception &e) {
        out->otherError = QString::fromUtf8(e.what());
    }
    out->done = true;
}

inline std::shared_ptr<TokenOutcome> startGetIdToken(FirebaseAuthManager &manager)
{
    auto out = std::make_shared<TokenOutcome>();
    collectToken(&manager, out);
    return out;
}

// The outcome of a sign-in started without waiting for it.
struct SignInOutcome {
    bool done = false;
    std::optional<FirebaseAuthError::Code> error;
    QString networkError;
    bool ok() const { return done && !error && networkError.isEmpty(); }
};

inline QCoro::Task<> collectSignIn(QCoro::Task<> signIn, std::shared_ptr<SignInOutcome> out)
{
    try {
        co_await std::move(signIn);
    } catch (const FirebaseAuthError &e) {
        out->error = e.code();
    } catch (const std::exception &e) {
        out->networkError = QString::fromUtf8(e.what());
    }
    out->done = true;
}

inline std::shared_ptr<SignInOutcome> startSignIn(QCoro::Task<> signIn)
{
    auto out = std::make_shared<SignInOutcome>();
    collectSignIn(std::move(signIn), out);
    return out;
}

// Starts a GitHub sign-in that the browser answers at once for this user.
inline std::shared_ptr<SignInOutcome> startGitHubSignIn(AuthHarness &h, FirebaseAuthManager &manager,
                                                        const QString &uid, const QString &idToken,
                                                        const QString &refreshToken)
{
    h.browser.answerWith([&h, uid, idToken, refreshToken](const QUrl &) {
        h.bridge.handleAuthCallback(
            QUrl(QStringLiteral("velmora://auth/github-callback?idToken=%1&refreshToken=%2&uid=%3")
                     .arg(idToken, refreshToken, uid)));
    });
    return startSignIn(manager.signInWithGitHub());
}

// A secure-token reply.
inline ScriptedReply tokenReply(const QString &idToken, const QString &refreshToken,
                                const QJsonValue &expiresIn = QStringLiteral("3600"))
{
    return ScriptedReply::json(200, QJsonObject{{QStringLiteral("id_token"), idToken},
                                                {QStringLiteral("refresh_token"), refreshToken},
                                                {QStringLiteral("expires_in"), expiresIn},
                                                {QStringLiteral("token_type"), QStringLiteral("Bearer")}});
}

// A stored session in the fake store.
inline void storeSession(FakeSecretStore &store, const QString &uid, const QString &refreshToken,
                         const QString &idToken = {})
{
    const QString account = FirebaseAuthManager::keychainAccount;
    if (!uid.isEmpty())
        store.put(FirebaseAuthManager::uidService, account, uid.toUtf8());
    if (!refreshToken.isEmpty())
        store.put(FirebaseAuthManager::refreshTokenService, account, refreshToken.toUtf8());
    if (!idToken.isEmpty())
        store.put(FirebaseAuthManager::idTokenService, account, idToken.toUtf8());
}
