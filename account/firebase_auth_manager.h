#pragma once

#include "account/auth_config.h"
#include "engine/session_provider.h"
#include "platform/core/clock.h"
#include "platform/secrets/secret_store.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class BrowserAuthBridge;
class HttpClient;

// The one owner of the user's session: the identity token (bearer credential
// for every call to the maker's service), the refresh token and the user
// identifier, kept in the secret store across restarts. Lives on the main thread.
//
// The saved session is read from the store asynchronously after creation:
// until sessionRestored turns true, isLoggedIn is false only because nothing
// has been read yet, so whoever decides on the signed-in state at launch waits
// for sessionRestored (it turns true once, also when nothing was stored or the
// store could not be read). A store that is locked or unreachable at start is
// never taken for a signed-out user: nothing is deleted, the session stays
// unrestored, and it is restored as soon as the store reports a change after
// which it can be read.
//
// Every sign-in and sign-out starts a new session (sessionId changes). Work
// that awaited something drops its result when the session it started in has
// ended, so a late refresh, profile or sign-in step never writes over a
// sign-out or over another user's session.
class FirebaseAuthManager : public QObject, public SessionProvider
{
    Q_OBJECT
    Q_PROPERTY(bool sessionRestored READ isSessionRestored NOTIFY sessionRestoredChanged)
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
    Q_PROPERTY(QString userEmail READ userEmailText NOTIFY userEmailChanged)
    Q_PROPERTY(QString userName READ userNameText NOTIFY userNameChanged)
    Q_PROPERTY(QString userPicture READ userPictureText NOTIFY userPictureChanged)
    Q_PROPERTY(QString uid READ uidText NOTIFY uidChanged)

public:
    static inline const QString idTokenService = QStringLiteral("com.velmora.app.firebase-id-token");
    static inline const QString refreshTokenService =
        QStringLiteral("com.velmora.app.firebase-refresh-token");
    static inline const QString uidService = QStringLiteral("com.velmora.app.firebase-uid");
    static inline const QString keychainAccount = QStringLiteral("velmora-firebase");

    // Starts restoring a saved session from the store.
    FirebaseAuthManager(AuthConfig config, SecretStore &store, HttpClient &http, Clock &clock,
                        BrowserAuthBridge &bridge, QObject *parent = nullptr);
    ~FirebaseAuthManager() override;

    // The application's instance, made on first use with the system's store,
    // network and clock.
    static FirebaseAuthManager *shared();

    bool isSessionRestored() const { return m_sessionRestored; }
    // Resumes once the saved session has been read (at once afterwards).
    QCoro::Task<> waitForSessionRestore() override;
    // Changes with every sign-in and sign-out.
    quint64 sessionId() const { return m_sessionId; }

    bool isLoggedIn() const override { return m_isLoggedIn; }
    std::optional<QString> userEmail() const { return m_userEmail; }
    std::optional<QString> userName() const { return m_userName; }
    std::optional<QString> userPicture() const { return m_userPicture; }
    std::optional<QString> uid() const { return m_uid; }
    QString userEmailText() const { return m_userEmail.value_or(QString()); }
    QString userNameText() const { return m_userName.value_or(QString()); }
    QString userPictureText() const { return m_userPicture.value_or(QString()); }
    QString uidText() const { return m_uid.value_or(QString()); }

    void setUserEmail(const std::optional<QString> &email);
    void setUserName(const std::optional<QString> &name);

    std::optional<QString> cachedIdToken() const { return m_cachedIdToken; }
    QDateTime tokenExpiry() const { return m_tokenExpiry; }
    // Drops the token in memory so that the next getIdToken refreshes.
    void invalidateCachedToken();

    // The identity token of the current session: the cached one while more
    // than 120 s remain, otherwise a fresh one. Waits for the session restore
    // (30 s at most), never for the keyring otherwise: the session's refresh
    // token is held in memory. Callers that find the token stale while a
    // refresh is out share it. Throws FirebaseAuthError notLoggedIn,
    // sessionExpired (the token service refused the refresh: the session is
    // over), tokenServiceUnavailable (a reply that neither refuses nor serves
    // the refresh: the session is kept and the next call tries again) or
    // keychainLocked (the saved session could not be read, or not in time),
    // or the NetworkError of a refresh that got no reply (the session is kept).
    QCoro::Task<QString> getIdToken() override;
    // Trades the refresh token for a new identity token and saves both
    // without waiting for the keyring. Throws FirebaseAuthError or
    // NetworkError; sessionExpired for a refusal (4xx) and, with nothing
    // stored, when the session ended while the request was out.
    QCoro::Task<QString> refreshIdToken(QString refreshToken);
    // (Re)starts the 3,000-second refresh timer.
    void scheduleRefresh() override;
    bool isRefreshScheduled() const { return m_refreshTimer != nullptr; }
    void signOut();

    // Google sign-in: authorization code with PKCE in the browser, the code
    // exchange, then the identity service's own tokens. A failed attempt
    // changes nothing. Throws FirebaseAuthError or NetworkError.
    QCoro::Task<> signInWithGoogle();
    // GitHub sign-in through the maker's backend, which sends the identity
    // service's tokens back in the callback. Throws FirebaseAuthError.
    QCoro::Task<> signInWithGitHub();
    // Tells the backend about the signed-in account and takes its e-mail and
    // name. Throws FirebaseAuthError (notLoggedIn, sessionExpired, syncFailed)
    // or NetworkError.
    QCoro::Task<> syncAccount();

    // The OAuth client id's labels in reverse order: the scheme Google redirects to.
    QString reversedClientId() const;
    QString googleRedirectUri() const;

    // The secret-store items; failures are logged, never thrown. A save
    // belongs to the session it started in and stops when that one ends; a
    // save that fails leaves the earlier value in place. While signed in, the
    // refresh token saved is the one the next refresh sends. They serve the
    // user's own actions (sign-in, linking, sign-out, the launch's restore),
    // so a locked keyring asks to be unlocked.
    QCoro::Task<> saveToKeychain(QString service, QString value);
    QCoro::Task<std::optional<QString>> readFromKeychain(QString service);
    QCoro::Task<> deleteFromKeychain(QString service);

    const AuthConfig &config() const { return m_config; }
    Clock &clock() const { return m_clock; }
    HttpClient &http() const { return m_http; }

    static QDateTime distantPast();

Q_SIGNALS:
    void sessionRestoredChanged();
    void isLoggedInChanged();
    void userEmailChanged();
    void userNameChanged();
    void userPictureChanged();
    void uidChanged();

private:
    struct KeychainRead {
        SecretStatus status = SecretStatus::failed;
        std::optional<QString> value;
    };

    struct RefreshFlight;

    QCoro::Task<> restoreSession(UnlockPrompt prompt);
    QCoro::Task<> runRefresh(std::shared_ptr<RefreshFlight> flight, QString refreshToken);
    void onStoreChanged();
    // A save that no user action asked for (the tokens of a refresh),
    // service and value each: it never asks to unlock the keyring. A value a
    // locked keyring refuses is kept in memory, and written once the store
    // reports a change (the keyring unlocked) or with the next save; the
    // stored one stays until then.
    void saveInBackground(const QList<QPair<QString, QString>> &items);
    // value replaces what service held, in memory at once (the refresh token
    // the next refresh sends) and over a value still waiting to be saved.
    void takeNewValue(const QString &service, const QString &value);
    void retryUnsavedItems();
    QCoro::Task<> writeUnsavedItems();
    // The save ladder; the status it ended with.
    QCoro::Task<SecretStatus> writeKeychainItem(QString service, QString value, UnlockPrompt prompt);
    // getIdToken's answer once the session it was asked in has ended.
    QCoro::Task<QString> currentSessionToken();
    QCoro::Task<KeychainRead> readKeychainItem(QString service, UnlockPrompt prompt);
    void beginSession();
    void setSessionRestored();
    void setIsLoggedIn(bool loggedIn);
    void setUserPicture(const std::optional<QString> &picture);
    void setUid(const std::optional<QString> &uid);
    static QCoro::Task<> refreshTick(QPointer<FirebaseAuthManager> manager);
    QCoro::Task<> completeSignIn(QString idToken, QString refreshToken, QString uid,
                                 std::optional<QString> email, std::optional<QString> name,
                                 std::optional<QString> picture);

    AuthConfig m_config;
    SecretStore &m_store;
    HttpClient &m_http;
    Clock &m_clock;
    BrowserAuthBridge &m_bridge;

    bool m_sessionRestored = false;
    bool m_restoring = false;
    bool m_restorePending = false; // the store could not be read at start
    quint64 m_sessionId = 0;
    bool m_isLoggedIn = false;
    std::optional<QString> m_userEmail;
    std::optional<QString> m_userName;
    std::optional<QString> m_userPicture;
    std::optional<QString> m_uid;
    std::optional<QString> m_refreshToken;          // of the signed-in session
    std::shared_ptr<RefreshFlight> m_refreshFlight; // the refresh under way, if any
    std::optional<QString> m_cachedIdToken;
    QDateTime m_tokenExpiry;
    std::unique_ptr<Clock::Timer> m_refreshTimer;
    struct UnsavedItem {
        QString service;
        QString value;
        quint64 lockedIn = 0; // the round in which a locked keyring last refused it
    };
    QList<UnsavedItem> m_unsavedItems; // oldest first
    quint64 m_unsavedRound = 1;        // a new round with every store change and save
    bool m_writingUnsaved = false;
};
