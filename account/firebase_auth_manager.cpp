#include "account/firebase_auth_manager.h"

#include "account/browser_auth_bridge.h"
#include "account/credential_format.h"
#include "account/firebase_auth_error.h"
#include "account/form_encoding.h"
#include "account/pkce.h"
#include "platform/net/http_client.h"
#include "platform/core/log.h"
#include "platform/net/network_error.h"
#include "platform/secrets/secret_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

// One refresh and everyone waiting for its outcome.
struct FirebaseAuthManager::RefreshFlight {
    bool done = false;
    std::optional<QString> token; // the refreshed identity token
    std::exception_ptr error;     // neither: the session ended meanwhile
    std::vector<std::coroutine_handle<>> waiters;

    void finish()
    {
        done = true;
        for (const std::coroutine_handle<> waiter : std::exchange(waiters, {}))
            waiter.resume();
    }
};

namespace {

constexpr qint64 refreshMarginMs = 120 * 1000;
// A token request waits for the saved session no longer than a transcription
// waits for its reply: an unlock prompt nobody answers holds up no dictation.
constexpr std::chrono::seconds restoreWaitLimit{30};
constexpr qint64 defaultLifetimeSeconds = 3600;
// Far enough for any real lifetime, near enough for QDateTime arithmetic.
constexpr qint64 maxLifetimeSeconds = 100LL * 365 * 24 * 3600;

// "expires_in" as a decimal integer with an optional sign; 3,600 otherwise.
qint64 lifetimeFrom(const QString &expiresIn)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(expiresIn).hasMatch())
        return defaultLifetimeSeconds;
    bool ok = false;
    const qlonglong seconds = expiresIn.toLongLong(&ok);
    if (!ok)
        return defaultLifetimeSeconds;
    return std::clamp<qint64>(seconds, -maxLifetimeSeconds, maxLifetimeSeconds);
}

bool isUsable(const QUrl &url)
{
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

std::optional<QString> stringMember(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// The percent-decoded value of the first query item of that name; none when
// there is no such item or it has no value.
std::optional<QString> firstQueryValue(const QUrl &url, const QString &name)
{
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        if (item.first == name)
            return item.second.isEmpty() ? std::nullopt : std::optional<QString>(item.second);
    }
    return std::nullopt;
}

// Resumes the awaiting coroutine once the manager has read the saved
// session, when the manager goes, or once the limit, when given, has passed.
class RestoreWait
{
public:
    explicit RestoreWait(FirebaseAuthManager *manager,
                         std::optional<std::chrono::milliseconds> limit = std::nullopt)
        : m_manager(manager)
        , m_limit(limit)
    {
    }

    bool await_ready() const { return m_manager->isSessionRestored(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_state = std::make_shared<State>();
        m_state->handle = handle;
        // Whatever comes first resumes; the rest find the wait gone.
        const std::weak_ptr<State> weak = m_state;
        const auto resume = [weak] {
            if (const auto state = weak.lock(); state && !std::exchange(state->resumed, true))
                state->handle.resume();
        };
        m_state->restored = QObject::connect(m_manager, &FirebaseAuthManager::sessionRestoredChanged,
                                             m_manager, resume, Qt::QueuedConnection);
        m_state->destroyed = QObject::connect(m_manager, &QObject::destroyed, resume);
        if (m_limit)
            m_state->timer = m_manager->clock().singleShot(*m_limit, resume);
    }
    void await_resume() const {}

private:
    struct State {
        std::coroutine_handle<> handle;
        bool resumed = false;
        QMetaObject::Connection restored;
        QMetaObject::Connection destroyed;
        std::unique_ptr<Clock::Timer> timer;
        ~State()
        {
            QObject::disconnect(restored);
            QObject::disconnect(destroyed);
        }
    };

    FirebaseAuthManager *m_manager;
    std::optional<std::chrono::milliseconds> m_limit;
    std::shared_ptr<State> m_state;
};

template <typename Flight> struct FlightWait {
    std::shared_ptr<Flight> flight;

    bool await_ready() const { return flight->done; }
    void await_suspend(std::coroutine_handle<> handle) { flight->waiters.push_back(handle); }
    void await_resume() const {}
};

// The body as UTF-8 text, or "empty" when it is not valid UTF-8.
QString bodyText(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    return decoder.hasError() ? QStringLiteral("empty") : text;
}

} // namespace

FirebaseAuthManager::FirebaseAuthManager(AuthConfig config, SecretStore &store, HttpClient &http,
                                         Clock &clock, BrowserAuthBridge &bridge, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_store(store)
    , m_http(http)
    , m_clock(clock)
    , m_bridge(bridge)
    , m_tokenExpiry(distantPast())
{
    connect(&m_store, &SecretStore::collectionsChanged, this, &FirebaseAuthManager::onStoreChanged);
    restoreSession(UnlockPrompt::ask);
}

FirebaseAuthManager::~FirebaseAuthManager() = default;

FirebaseAuthManager *FirebaseAuthManager::shared()
{
    static FirebaseAuthManager *manager =
        new FirebaseAuthManager(AuthConfig::fromBuildSettings(), SecretStore::system(), HttpClient::shared(),
                                Clock::system(), BrowserAuthBridge::shared());
    return manager;
}

QDateTime FirebaseAuthManager::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

QCoro::Task<> FirebaseAuthManager::restoreSession(UnlockPrompt prompt)
{
    QPointer<FirebaseAuthManager> self(this);
    const quint64 session = m_sessionId;
    m_restoring = true;
    // Stops at the first missing item, so a locked store asks to unlock once.
    const KeychainRead uid = co_await readKeychainItem(uidService, prompt);
    KeychainRead refresh{SecretStatus::notFound, std::nullopt};
    KeychainRead id{SecretStatus::notFound, std::nullopt};
    if (self && uid.value)
        refresh = co_await readKeychainItem(refreshTokenService, prompt);
    if (self && refresh.value)
        id = co_await readKeychainItem(idTokenService, prompt);
    if (!self)
        co_return;
    m_restoring = false;

    const auto unreadable = [](const KeychainRead &read) {
        return read.status != SecretStatus::success && read.status != SecretStatus::notFound;
    };
    if (session != m_sessionId) {
        // A sign-in or sign-out came first; what was read belongs to no session now.
    } else if (unreadable(uid) || unreadable(refresh)) {
        // Locked or unreachable is not signed out: everything stays stored.
        const SecretStatus status = unreadable(uid) ? uid.status : refresh.status;
        if (!m_restorePending)
            vlog::error(lcAuth, "Saved session not restored: keychain locked or unreachable (%d)",
                        int(status));
        m_restorePending = true;
    } else if (uid.value && refresh.value) {
        vlog::registerSecret(*refresh.value);
        m_refreshToken = refresh.value;
        if (id.value) {
            vlog::registerSecret(*id.value);
            // The stored token's lifetime is unknown, so the first request refreshes it.
            m_cachedIdToken = id.value;
            m_tokenExpiry = m_clock.now();
        }
        if (m_restorePending)
            vlog::info(lcAuth, "Saved session restored once the keychain could be read");
        m_restorePending = false;
        setUid(uid.value);
        setIsLoggedIn(true);
    } else {
        m_restorePending = false;
    }
    setSessionRestored();
}

void FirebaseAuthManager::onStoreChanged()
{
    // Only a change in the store brings this: never ask to unlock again.
    if (m_restorePending && !m_restoring && !m_isLoggedIn)
        restoreSession(UnlockPrompt::never);
    // The keyring may have been unlocked: what it refused can go in now.
    retryUnsavedItems();
}

QCoro::Task<> FirebaseAuthManager::waitForSessionRestore()
{
    RestoreWait restored(this);
    co_await restored;
}

void FirebaseAuthManager::setSessionRestored()
{
    if (m_sessionRestored)
        return;
    m_sessionRestored = true;
    Q_EMIT sessionRestoredChanged();
}

void FirebaseAuthManager::beginSession()
{
    ++m_sessionId;
    m_restorePending = false;
    m_refreshToken.reset();
    m_refreshFlight.reset(); // a refresh under way belongs to the session that ended
    m_unsavedItems.clear();
}

void FirebaseAuthManager::setIsLoggedIn(bool loggedIn)
{
    if (m_isLoggedIn == loggedIn)
        return;
    m_isLoggedIn = loggedIn;
    Q_EMIT isLoggedInChanged();
}

void FirebaseAuthManager::setUserEmail(const std::optional<QString> &email)
{
    if (m_userEmail == email)
        return;
    m_userEmail = email;
    Q_EMIT userEmailChanged();
}

void FirebaseAuthManager::setUserName(const std::optional<QString> &name)
{
    if (m_userName == name)
        return;
    m_userName = name;
    Q_EMIT userNameChanged();
}

void FirebaseAuthManager::setUserPicture(const std::optional<QString> &picture)
{
    if (m_userPicture == picture)
        return;
    m_userPicture = picture;
    Q_EMIT userPictureChanged();
}

void FirebaseAuthManager::setUid(const std::optional<QString> &uid)
{
    if (m_uid == uid)
        return;
    m_uid = uid;
    Q_EMIT uidChanged();
}

void FirebaseAuthManager::invalidateCachedToken()
{
    m_cachedIdToken.reset();
    m_tokenExpiry = distantPast();
}

QCoro::Task<QString> FirebaseAuthManager::getIdToken()
{
    QPointer<FirebaseAuthManager> self(this);
    if (!m_sessionRestored) {
        RestoreWait restored(this, restoreWaitLimit);
        co_await restored;
        if (!self)
            throw FirebaseAuthError(FirebaseAuthError::notLoggedIn);
        if (!m_sessionRestored) // still reading a keyring that waits for its unlock prompt
            throw FirebaseAuthError(FirebaseAuthError::keychainLocked);
    }
    if (m_cachedIdToken && m_clock.now().msecsTo(m_tokenExpiry) > refreshMarginMs)
        co_return QString(*m_cachedIdToken); // a copy: QCoro moves from an lvalue co_returned

    if (!m_refreshToken) {
        // A keyring that could not be read is no signed-out user.
        throw FirebaseAuthError(m_restorePending ? FirebaseAuthError::keychainLocked
                                                 : FirebaseAuthError::notLoggedIn);
    }
    std::shared_ptr<RefreshFlight> flight = m_refreshFlight;
    if (!flight) {
        flight = std::make_shared<RefreshFlight>();
        m_refreshFlight = flight;
        runRefresh(flight, *m_refreshToken);
    }
    // Named awaiters: g++ 12 destroys a temporary one twice.
    FlightWait<RefreshFlight> joined{flight};
    co_await joined;
    if (flight->token)
        co_return QString(*flight->token);
    if (flight->error)
        std::rethrow_exception(flight->error);
    // The refresh belonged to a session that has ended: its outcome is not
    // the current session's to act on.
    if (!self)
        throw FirebaseAuthError(FirebaseAuthError::notLoggedIn);
    co_return co_await currentSessionToken();
}

QCoro::Task<> FirebaseAuthManager::runRefresh(std::shared_ptr<RefreshFlight> flight, QString refreshToken)
{
    QPointer<FirebaseAuthManager> self(this);
    const quint64 session = m_sessionId;
    vlog::registerSecret(refreshToken);
    std::optional<vlog::Arg> failure;
    std::exception_ptr unanswered; // no reply from the token service
    try {
        flight->token = co_await refreshIdToken(refreshToken);
    } catch (const NetworkError &error) {
        failure.emplace(error);
        unanswered = std::current_exception();
    } catch (const FirebaseAuthError &error) {
        failure.emplace(error);
        if (error.code() == FirebaseAuthError::tokenServiceUnavailable)
            unanswered = std::current_exception();
    } catch (const std::exception &error) {
        failure.emplace(error);
    }
    if (self && m_refreshFlight == flight)
        m_refreshFlight.reset();
    if (flight->token) {
    } else if (!self) {
        flight->error = std::make_exception_ptr(FirebaseAuthError(FirebaseAuthError::sessionExpired));
    } else if (session != m_sessionId) {
        // Ended meanwhile (sign-out, another user): the waiters ask the current session.
    } else if (unanswered) {
        // Offline, refused, timed out, or a service that cannot serve now: the
        // refresh token may well be good, and losing the stored session for an
        // outage would lose the user's sign-in. The next request tries again.
        vlog::error(lcAuth, "Token refresh failed: %s. Keeping auth state.", *failure);
        flight->error = unanswered;
    } else {
        vlog::error(lcAuth, "Token refresh failed: %s. Clearing auth state.", *failure);
        signOut();
        flight->error = std::make_exception_ptr(FirebaseAuthError(FirebaseAuthError::sessionExpired));
    }
    flight->finish();
}

QCoro::Task<QString> FirebaseAuthManager::currentSessionToken()
{
    if (!m_isLoggedIn)
        throw FirebaseAuthError(FirebaseAuthError::notLoggedIn);
    co_return co_await getIdToken();
}

QCoro::Task<QString> FirebaseAuthManager::refreshIdToken(QString refreshToken)
{
    QUrl url = m_config.secureTokenHost;
    url.setPath(QStringLiteral("/v1/token"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), m_config.identityApiKey);
    url.setQuery(query);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw FirebaseAuthError(FirebaseAuthError::invalidConfig);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    const QByteArray body =
        QByteArrayLiteral("grant_type=refresh_token&refresh_token=") + percentEncodeFormValue(refreshToken);

    QPointer<FirebaseAuthManager> self(this);
    const quint64 session = m_sessionId;
    const HttpResponse response = co_await m_http.post(request, body, 15s);
    if (!self || session != m_sessionId)
        throw FirebaseAuthError(FirebaseAuthError::sessionExpired); // dropped: the session ended meanwhile
    if (response.failed())
        throw NetworkError(response);
    // Only a refusal of the request (4xx: a refresh token that is bad,
    // expired or revoked) judges the session. Anything else (an outage, a
    // busy service, a redirect, a reply that is not the service's answer)
    // says nothing about it.
    if (!response.isHttp()) {
        vlog::error(lcAuth, "Token refresh: no HTTP response");
        throw FirebaseAuthError(FirebaseAuthError::tokenServiceUnavailable);
    }
    if (response.status != 200) {
        vlog::error(lcAuth, "Token refresh failed: HTTP %ld - %s", response.status, bodyText(response.body));
        const bool refused = response.status >= 400 && response.status < 500 && response.status != 408 &&
                             response.status != 429;
        throw FirebaseAuthError(refused ? FirebaseAuthError::sessionExpired
                                        : FirebaseAuthError::tokenServiceUnavailable);
    }
    const QJsonObject reply = QJsonDocument::fromJson(response.body).object();
    const QJsonValue idToken = reply.value(QLatin1String("id_token"));
    const QJsonValue newRefreshToken = reply.value(QLatin1String("refresh_token"));
    const QJsonValue expiresIn = reply.value(QLatin1String("expires_in"));
    // The tokens go into headers and the keyring, like a callback's.
    if (!idToken.isString() || !newRefreshToken.isString() || !expiresIn.isString() ||
        !isWellFormedIdToken(idToken.toString()) || !isWellFormedCredential(newRefreshToken.toString())) {
        vlog::error(lcAuth, "Token refresh: invalid JSON response");
        throw FirebaseAuthError(FirebaseAuthError::tokenServiceUnavailable);
    }

    const QString token = idToken.toString();
    vlog::registerSecret(token);
    vlog::registerSecret(newRefreshToken.toString());
    m_cachedIdToken = token;
    m_tokenExpiry = m_clock.now().addSecs(lifetimeFrom(expiresIn.toString()));
    // The keyring is written behind the caller's back, and never asks to be
    // unlocked: nobody asked for this save, and an unlock prompt would take
    // the keyboard from whatever the user types next (a dictation's paste).
    // The service may rotate the refresh token; the new one always replaces
    // the stored one, and in memory at once.
    saveInBackground({{idTokenService, token}, {refreshTokenService, newRefreshToken.toString()}});
    co_return token;
}

void FirebaseAuthManager::scheduleRefresh()
{
    m_refreshTimer.reset();
    QPointer<FirebaseAuthManager> self(this);
    m_refreshTimer = m_clock.repeating(3000s, [self] { refreshTick(self); });
}

QCoro::Task<> FirebaseAuthManager::refreshTick(QPointer<FirebaseAuthManager> manager)
{
    if (!manager)
        co_return;
    try {
        co_await manager->getIdToken();
    } catch (...) {
        // Already logged, and the session cleared, by getIdToken.
    }
    vlog::info(lcAuth, "Token refreshed");
}

QString FirebaseAuthManager::reversedClientId() const
{
    QStringList labels = m_config.googleClientId.split(QLatin1Char('.'));
    std::reverse(labels.begin(), labels.end());
    return labels.join(QLatin1Char('.'));
}

QString FirebaseAuthManager::googleRedirectUri() const
{
    return reversedClientId() + QStringLiteral(":/oauth2callback");
}

QCoro::Task<> FirebaseAuthManager::signInWithGoogle()
{
    // Without a client id the provider's page could only refuse the attempt.
    if (m_config.googleClientId.isEmpty()) {
        vlog::error(lcAuth, "Sign-in not started: this build has no %s client id",
                    vlog::Public{QStringLiteral("Google")});
        throw FirebaseAuthError(FirebaseAuthError::invalidConfig);
    }
    const QString verifier = makeCodeVerifier();
    const QString challenge = makeCodeChallenge(verifier);
    vlog::registerSecret(verifier);

    QUrl authorization = m_config.googleOAuthHost;
    authorization.setPath(QStringLiteral("/o/oauth2/v2/auth"));
    QUrlQuery query;
    query.setQueryItems({
        {QStringLiteral("client_id"), m_config.googleClientId},
        {QStringLiteral("redirect_uri"), googleRedirectUri()},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), QStringLiteral("openid email profile")},
        {QStringLiteral("code_challenge"), challenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
    });
    authorization.setQuery(query);
    if (!isUsable(authorization))
        throw FirebaseAuthError(FirebaseAuthError::invalidConfig);

    QPointer<FirebaseAuthManager> self(this);
    const quint64 session = m_sessionId;
    // A step that finishes after another sign-in or a sign-out is dropped.
    const auto superseded = [&] { return !self || session != m_sessionId; };
    const QUrl callback = co_await m_bridge.authenticate(authorization, reversedClientId());
    if (superseded())
        throw FirebaseAuthError(FirebaseAuthError::signInFailed);
    if (!callback.isValid())
        throw FirebaseAuthError(FirebaseAuthError::invalidCallback);
    const std::optional<QString> code = firstQueryValue(callback, QStringLiteral("code"));
    if (!code || !isWellFormedCredential(*code))
        throw FirebaseAuthError(FirebaseAuthError::invalidCallback);
    vlog::registerSecret(*code);

    QUrl tokenUrl = m_config.googleTokenHost;
    tokenUrl.setPath(QStringLiteral("/token"));
    if (!isUsable(tokenUrl))
        throw FirebaseAuthError(FirebaseAuthError::invalidConfig);
    QNetworkRequest exchange(tokenUrl);
    exchange.setHeader(QNetworkRequest::ContentTypeHeader,
                       QByteArrayLiteral("application/x-www-form-urlencoded"));
    const QByteArray exchangeBody =
        "code=" + percentEncodeFormValue(*code) + "&client_id=" + m_config.googleClientId.toUtf8() +
        "&redirect_uri=" + googleRedirectUri().toUtf8() + "&grant_type=authorization_code" +
        "&code_verifier=" + percentEncodeFormValue(verifier);
    const HttpResponse exchanged = co_await m_http.post(exchange, exchangeBody, 15s);
    if (exchanged.failed())
        throw NetworkError(exchanged);
    if (superseded() || exchanged.status != 200)
        throw FirebaseAuthError(FirebaseAuthError::signInFailed);
    const std::optional<QString> googleIdToken =
        stringMember(QJsonDocument::fromJson(exchanged.body).object(), "id_token");
    if (!googleIdToken || !isWellFormedIdToken(*googleIdToken))
        throw FirebaseAuthError(FirebaseAuthError::signInFailed);
    vlog::registerSecret(*googleIdToken);

    QUrl idpUrl = m_config.identityToolkitHost;
    idpUrl.setPath(QStringLiteral("/v1/accounts:signInWithIdp"));
    QUrlQuery key;
    key.addQueryItem(QStringLiteral("key"), m_config.identityApiKey);
    idpUrl.setQuery(key);
    if (!isUsable(idpUrl))
        throw FirebaseAuthError(FirebaseAuthError::invalidConfig);
    QNetworkRequest signIn(idpUrl);
    signIn.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QJsonObject signInBody{
        {QStringLiteral("postBody"),
         QStringLiteral("id_token=") + *googleIdToken + QStringLiteral("&providerId=google.com")},
        {QStringLiteral("requestUri"), m_config.hostedSignInPage},
        {QStringLiteral("returnIdpCredential"), true},
        {QStringLiteral("returnSecureToken"), true},
    };
    const HttpResponse signedIn =
        co_await m_http.post(signIn, QJsonDocument(signInBody).toJson(QJsonDocument::Compact), 15s);
    if (signedIn.failed())
        throw NetworkError(signedIn);
    if (superseded() || signedIn.status != 200)
        throw FirebaseAuthError(FirebaseAuthError::signInFailed);
    const QJsonObject reply = QJsonDocument::fromJson(signedIn.body).object();
    const std::optional<QString> idToken = stringMember(reply, "idToken");
    const std::optional<QString> refreshToken = stringMember(reply, "refreshToken");
    const std::optional<QString> localId = stringMember(reply, "localId");
    if (!idToken || !refreshToken || !localId || !isWellFormedIdToken(*idToken) ||
        !isWellFormedCredential(*refreshToken) || !isWellFormedCredential(*localId))
        throw FirebaseAuthError(FirebaseAuthError::signInFailed);
    co_await completeSignIn(*idToken, *refreshToken, *localId, stringMember(reply, "email"),
                            stringMember(reply, "displayName"), stringMember(reply, "photoUrl"));
}

QCoro::Task<> FirebaseAuthManager::signInWithGitHub()
{
    if (m_config.githubClientId.isEmpty()) {
        vlog::error(lcAuth, "Sign-in not started: this build has no %s client id",
                    vlog::Public{QStringLiteral("GitHub")});
        throw FirebaseAuthError(FirebaseAuthError::invalidConfig);
    }
    const QString callbackUrl =
        m_config.serviceBaseUrl.toString(QUrl::FullyEncoded) + QStringLiteral("/v1/auth/github/callback");
    // The query-safe set keeps ":" and "/" as they are.
    const QString redirect = QString::fromLatin1(QUrl::toPercentEncoding(callbackUrl, "!$&'()*+,-./:;=?@_~"));
    const QString text = m_config.githubHost.toString(QUrl::FullyEncoded) +
                         QStringLiteral("/login/oauth/authorize?client_id=") + m_config.githubClientId +
                         QStringLiteral("&redirect_uri=") + redirect + QStringLiteral("&scope=user:email");
    const QUrl authorization(text, QUrl::StrictMode);
    if (!isUsable(authorization))
        throw FirebaseAuthError(FirebaseAuthError::invalidConfig);

    QPointer<FirebaseAuthManager> self(this);
    const quint64 session = m_sessionId;
    const QUrl callback = co_await m_bridge.authenticate(authorization, QStringLiteral("velmora"));
    if (!self || session != m_sessionId)
        throw FirebaseAuthError(FirebaseAuthError::signInFailed);
    const std::optional<QString> idToken = firstQueryValue(callback, QStringLiteral("idToken"));
    const std::optional<QString> refreshToken = firstQueryValue(callback, QStringLiteral("refreshToken"));
    const std::optional<QString> uid = firstQueryValue(callback, QStringLiteral("uid"));
    if (!idToken || !refreshToken || !uid)
        throw FirebaseAuthError(FirebaseAuthError::invalidCallback);
    vlog::registerSecret(*idToken);
    vlog::registerSecret(*refreshToken);
    // The tokens go into headers and the keyring: a character no token holds
    // (a CR LF that would start a header of its own) refuses the callback.
    if (!isWellFormedIdToken(*idToken) || !isWellFormedCredential(*refreshToken) ||
        !isWellFormedCredential(*uid)) {
        vlog::error(lcAuth, "Invalid token format in GitHub callback — rejecting");
        throw FirebaseAuthError(FirebaseAuthError::invalidCallback);
    }
    std::optional<QString> name = firstQueryValue(callback, QStringLiteral("name"));
    if (name)
        name->replace(QLatin1Char('+'), QLatin1Char(' '));
    co_await completeSignIn(*idToken, *refreshToken, *uid, firstQueryValue(callback, QStringLiteral("email")),
                            name, firstQueryValue(callback, QStringLiteral("picture")));
}

QCoro::Task<> FirebaseAuthManager::completeSignIn(QString idToken, QString refreshToken, QString uid,
                                                  std::optional<QString> email, std::optional<QString> name,
                                                  std::optional<QString> picture)
{
    QPointer<FirebaseAuthManager> self(this);
    beginSession();
    const quint64 session = m_sessionId;
    const auto current = [&] { return self && session == m_sessionId; };
    vlog::registerSecret(idToken);
    vlog::registerSecret(refreshToken);
    m_cachedIdToken = idToken;
    m_tokenExpiry = m_clock.now().addSecs(defaultLifetimeSeconds);
    m_refreshToken = refreshToken;
    setUid(uid);
    setUserEmail(email);
    setUserName(name);
    setUserPicture(picture);
    co_await saveToKeychain(idTokenService, idToken);
    if (current())
        co_await saveToKeychain(refreshTokenService, refreshToken);
    if (current())
        co_await saveToKeychain(uidService, uid);
    if (!current())
        throw FirebaseAuthError(FirebaseAuthError::signInFailed);
    setIsLoggedIn(true);
    scheduleRefresh();
}

QCoro::Task<> FirebaseAuthManager::syncAccount()
{
    QPointer<FirebaseAuthManager> self(this);
    const QString token = co_await getIdToken();
    if (!self)
        co_return;
    const quint64 session = m_sessionId;
    QNetworkRequest request(m_config.authSyncUrl);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const HttpResponse response = co_await m_http.post(request, QByteArray(), 15s);
    if (response.failed())
        throw NetworkError(response);
    if (!response.isHttp() || response.status != 200)
        throw FirebaseAuthError(FirebaseAuthError::syncFailed);
    const QJsonValue user = QJsonDocument::fromJson(response.body).object().value(QLatin1String("user"));
    // The profile of an ended session is not the current user's.
    if (!self || session != m_sessionId || !user.isObject())
        co_return;
    setUserEmail(stringMember(user.toObject(), "email"));
    setUserName(stringMember(user.toObject(), "name"));
}

void FirebaseAuthManager::signOut()
{
    beginSession();
    setUid(std::nullopt);
    setUserEmail(std::nullopt);
    setUserName(std::nullopt);
    setUserPicture(std::nullopt);
    setIsLoggedIn(false);
    m_refreshTimer.reset();
    invalidateCachedToken();
    // The store applies these in order, after anything already under way.
    deleteFromKeychain(idTokenService);
    deleteFromKeychain(refreshTokenService);
    deleteFromKeychain(uidService);
}

QCoro::Task<> FirebaseAuthManager::saveToKeychain(QString service, QString value)
{
    QPointer<FirebaseAuthManager> self(this);
    takeNewValue(service, value);
    co_await writeKeychainItem(service, value, UnlockPrompt::ask);
    // The next save also writes what a locked keyring refused earlier.
    if (self)
        retryUnsavedItems();
}

void FirebaseAuthManager::saveInBackground(const QList<QPair<QString, QString>> &items)
{
    for (const auto &[service, value] : items) {
        takeNewValue(service, value);
        m_unsavedItems.append({service, value});
    }
    retryUnsavedItems();
}

void FirebaseAuthManager::takeNewValue(const QString &service, const QString &value)
{
    if (service == refreshTokenService && m_isLoggedIn)
        m_refreshToken = value;
    m_unsavedItems.removeIf([&service](const UnsavedItem &unsaved) { return unsaved.service == service; });
}

void FirebaseAuthManager::retryUnsavedItems()
{
    ++m_unsavedRound;
    if (!m_writingUnsaved && !m_unsavedItems.isEmpty())
        writeUnsavedItems();
}

QCoro::Task<> FirebaseAuthManager::writeUnsavedItems()
{
    QPointer<FirebaseAuthManager> self(this);
    m_writingUnsaved = true;
    // One item at a time, oldest first, each tried once a round: a locked
    // keyring is tried again only after it changed, or with the next save.
    const auto untried = [this](const UnsavedItem &unsaved) { return unsaved.lockedIn != m_unsavedRound; };
    for (auto next = std::find_if(m_unsavedItems.begin(), m_unsavedItems.end(), untried);
         next != m_unsavedItems.end();
         next = std::find_if(m_unsavedItems.begin(), m_unsavedItems.end(), untried)) {
        const UnsavedItem writing = *next;
        const SecretStatus status =
            co_await writeKeychainItem(writing.service, writing.value, UnlockPrompt::never);
        if (!self)
            co_return;
        // Replaced by a newer value, or its session ended, meanwhile.
        const auto written = std::find_if(
            m_unsavedItems.begin(), m_unsavedItems.end(), [&writing](const UnsavedItem &unsaved) {
                return unsaved.service == writing.service && unsaved.value == writing.value;
            });
        if (written == m_unsavedItems.end())
            continue;
        // Still locked: the stored value stays, the new one waits in memory.
        if (status == SecretStatus::locked) {
            written->lockedIn = m_unsavedRound;
            continue;
        }
        if (status == SecretStatus::success && written->lockedIn != 0)
            vlog::info(lcAuth, "Keychain saved %s once it was unlocked", vlog::Public{writing.service});
        m_unsavedItems.erase(written);
    }
    m_writingUnsaved = false;
}

QCoro::Task<SecretStatus> FirebaseAuthManager::writeKeychainItem(QString service, QString value,
                                                                 UnlockPrompt prompt)
{
    QPointer<FirebaseAuthManager> self(this);
    const quint64 session = m_sessionId;
    // Each write checks first, so nothing of an ended session lands after its sign-out.
    const auto ended = [&] { return !self || session != m_sessionId; };
    const QByteArray data = value.toUtf8();
    const SecretQuery item = SecretQuery::item(service, keychainAccount);
    const SecretQuery everyAccount = SecretQuery::serviceWide(service);

    // The stored value is replaced in place, never removed before the new
    // one is in: a save that fails leaves the earlier value where it was.
    const SecretStatus replaced = co_await m_store.update(item, data, prompt);
    if (replaced == SecretStatus::success)
        co_return replaced;
    if (replaced != SecretStatus::notFound) {
        vlog::error(lcAuth, "Keychain update failed for %s: %d", vlog::Public{service}, int(replaced));
        co_return replaced;
    }
    // Nothing stored under the item query: what the ladder below removes can
    // only be items of other accounts or ones stored meanwhile.
    if (ended())
        co_return replaced;
    const SecretStatus specific = co_await m_store.remove(item, prompt);
    if (specific != SecretStatus::success && specific != SecretStatus::notFound) {
        if (ended())
            co_return specific;
        const SecretStatus broad = co_await m_store.remove(everyAccount, prompt);
        vlog::info(lcAuth, "Keychain broad delete for %s: %d (specific was: %d)", vlog::Public{service},
                   int(broad), int(specific));
    }

    if (ended())
        co_return specific;
    const SecretStatus added = co_await m_store.add(item, data, prompt);
    if (added == SecretStatus::success)
        co_return added;
    if (added != SecretStatus::duplicate) {
        vlog::error(lcAuth, "Keychain add failed for %s: %d", vlog::Public{service}, int(added));
        co_return added;
    }
    if (ended())
        co_return added;
    const SecretStatus updated = co_await m_store.update(item, data, prompt);
    if (updated == SecretStatus::success)
        co_return updated;
    vlog::error(lcAuth, "Keychain update failed for %s: %d", vlog::Public{service}, int(updated));
    if (ended())
        co_return updated;
    co_await m_store.remove(everyAccount, prompt);
    if (ended())
        co_return updated;
    const SecretStatus retried = co_await m_store.add(item, data, prompt);
    if (retried != SecretStatus::success)
        vlog::error(lcAuth, "Keychain final add retry failed for %s: %d", vlog::Public{service},
                    int(retried));
    else
        vlog::info(lcAuth, "Keychain recovered via broad delete + re-add for %s", vlog::Public{service});
    co_return retried;
}

QCoro::Task<FirebaseAuthManager::KeychainRead> FirebaseAuthManager::readKeychainItem(QString service,
                                                                                     UnlockPrompt prompt)
{
    const SecretRead read =
        co_await m_store.copyMatching(SecretQuery::item(service, keychainAccount), prompt);
    KeychainRead result{read.status, std::nullopt};
    if (read.status == SecretStatus::notFound)
        co_return result;
    if (read.status != SecretStatus::success) {
        vlog::error(lcAuth, "Keychain read failed for %s: %d", vlog::Public{service}, int(read.status));
        co_return result;
    }
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(read.value);
    if (decoder.hasError())
        co_return result;
    if (text.isNull())
        text = QLatin1String("");
    result.value = text;
    co_return result;
}

QCoro::Task<std::optional<QString>> FirebaseAuthManager::readFromKeychain(QString service)
{
    const KeychainRead read = co_await readKeychainItem(std::move(service), UnlockPrompt::ask);
    co_return read.value;
}

QCoro::Task<> FirebaseAuthManager::deleteFromKeychain(QString service)
{
    co_await m_store.remove(SecretQuery::item(service, keychainAccount), UnlockPrompt::ask);
}
