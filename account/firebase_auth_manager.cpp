#include "account/firebase_auth_manager.h"

#include "account/browser_auth_bridge.h"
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

using namespace std::chrono_literals;

namespace {

constexpr qint64 refreshMarginMs = 120 * 1000;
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
    restoreSession();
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

void FirebaseAuthManager::restoreSession()
{
    const std::optional<QString> storedUid = readFromKeychain(uidService);
    if (!storedUid)
        return;
    const std::optional<QString> refreshToken = readFromKeychain(refreshTokenService);
    if (!refreshToken)
        return;
    vlog::registerSecret(*refreshToken);
    setUid(storedUid);
    setIsLoggedIn(true);
    const std::optional<QString> idToken = readFromKeychain(idTokenService);
    if (!idToken)
        return;
    vlog::registerSecret(*idToken);
    // The stored token's lifetime is unknown, so the first request refreshes it.
    m_cachedIdToken = idToken;
    m_tokenExpiry = m_clock.now();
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
    if (m_cachedIdToken && m_clock.now().msecsTo(m_tokenExpiry) > refreshMarginMs)
        co_return QString(*m_cachedIdToken); // a copy: QCoro moves from an lvalue co_returned

    const std::optional<QString> refreshToken = readFromKeychain(refreshTokenService);
    if (!refreshToken)
        throw FirebaseAuthError(FirebaseAuthError::notLoggedIn);
    vlog::registerSecret(*refreshToken);

    QPointer<FirebaseAuthManager> self(this);
    QString failure;
    try {
        co_return co_await refreshIdToken(*refreshToken);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    vlog::error(lcAuth, "Token refresh failed: %s. Clearing auth state.", failure);
    if (self)
        signOut();
    throw FirebaseAuthError(FirebaseAuthError::sessionExpired);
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
    const HttpResponse response = co_await m_http.post(request, body, 15s);
    if (response.failed())
        throw NetworkError(response);
    if (!response.isHttp()) {
        vlog::error(lcAuth, "Token refresh: no HTTP response");
        throw FirebaseAuthError(FirebaseAuthError::sessionExpired);
    }
    if (response.status != 200) {
        vlog::error(lcAuth, "Token refresh failed: HTTP %ld - %s", response.status, bodyText(response.body));
        throw FirebaseAuthError(FirebaseAuthError::sessionExpired);
    }
    const QJsonObject reply = QJsonDocument::fromJson(response.body).object();
    const QJsonValue idToken = reply.value(QLatin1String("id_token"));
    const QJsonValue newRefreshToken = reply.value(QLatin1String("refresh_token"));
    const QJsonValue expiresIn = reply.value(QLatin1String("expires_in"));
    if (!idToken.isString() || !newRefreshToken.isString() || !expiresIn.isString()) {
        vlog::error(lcAuth, "Token refresh: invalid JSON response");
        throw FirebaseAuthError(FirebaseAuthError::sessionExpired);
    }
    if (!self)
        throw FirebaseAuthError(FirebaseAuthError::sessionExpired);

    const QString token = idToken.toString();
    vlog::registerSecret(token);
    vlog::registerSecret(newRefreshToken.toString());
    m_cachedIdToken = token;
    m_tokenExpiry = m_clock.now().addSecs(lifetimeFrom(expiresIn.toString()));
    saveToKeychain(idTokenService, token);
    // The service may rotate the refresh token; the new one always replaces the stored one.
    saveToKeychain(refreshTokenService, newRefreshToken.toString());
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
    const QUrl callback = co_await m_bridge.authenticate(authorization, reversedClientId());
    if (!self)
        throw FirebaseAuthError(FirebaseAuthError::signInFailed);
    if (!callback.isValid())
        throw FirebaseAuthError(FirebaseAuthError::invalidCallback);
    const std::optional<QString> code = firstQueryValue(callback, QStringLiteral("code"));
    if (!code)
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
    if (!self || exchanged.status != 200)
        throw FirebaseAuthError(FirebaseAuthError::signInFailed);
    const std::optional<QString> googleIdToken =
        stringMember(QJsonDocument::fromJson(exchanged.body).object(), "id_token");
    if (!googleIdToken)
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
    if (!self || signedIn.status != 200)
        throw FirebaseAuthError(FirebaseAuthError::signInFailed);
    const QJsonObject reply = QJsonDocument::fromJson(signedIn.body).object();
    const std::optional<QString> idToken = stringMember(reply, "idToken");
    const std::optional<QString> refreshToken = stringMember(reply, "refreshToken");
    const std::optional<QString> localId = stringMember(reply, "localId");
    if (!idToken || !refreshToken || !localId)
        throw FirebaseAuthError(FirebaseAuthError::signInFailed);
    completeSignIn(*idToken, *refreshToken, *localId, stringMember(reply, "email"),
                   stringMember(reply, "displayName"), stringMember(reply, "photoUrl"));
}

QCoro::Task<> FirebaseAuthManager::signInWithGitHub()
{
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
    const QUrl callback = co_await m_bridge.authenticate(authorization, QStringLiteral("velmora"));
    if (!self)
        throw FirebaseAuthError(FirebaseAuthError::signInFailed);
    const std::optional<QString> idToken = firstQueryValue(callback, QStringLiteral("idToken"));
    const std::optional<QString> refreshToken = firstQueryValue(callback, QStringLiteral("refreshToken"));
    const std::optional<QString> uid = firstQueryValue(callback, QStringLiteral("uid"));
    if (!idToken || !refreshToken || !uid)
        throw FirebaseAuthError(FirebaseAuthError::invalidCallback);
    vlog::registerSecret(*idToken);
    vlog::registerSecret(*refreshToken);
    if (idToken->split(QLatin1Char('.'), Qt::SkipEmptyParts).size() != 3) {
        vlog::error(lcAuth, "Invalid token format in GitHub callback — rejecting");
        throw FirebaseAuthError(FirebaseAuthError::invalidCallback);
    }
    std::optional<QString> name = firstQueryValue(callback, QStringLiteral("name"));
    if (name)
        name->replace(QLatin1Char('+'), QLatin1Char(' '));
    completeSignIn(*idToken, *refreshToken, *uid, firstQueryValue(callback, QStringLiteral("email")), name,
                   firstQueryValue(callback, QStringLiteral("picture")));
}

void FirebaseAuthManager::completeSignIn(const QString &idToken, const QString &refreshToken,
                                         const QString &uid, const std::optional<QString> &email,
                                         const std::optional<QString> &name,
                                         const std::optional<QString> &picture)
{
    vlog::registerSecret(idToken);
    vlog::registerSecret(refreshToken);
    m_cachedIdToken = idToken;
    m_tokenExpiry = m_clock.now().addSecs(defaultLifetimeSeconds);
    setUid(uid);
    setUserEmail(email);
    setUserName(name);
    setUserPicture(picture);
    saveToKeychain(idTokenService, idToken);
    saveToKeychain(refreshTokenService, refreshToken);
    saveToKeychain(uidService, uid);
    setIsLoggedIn(true);
    scheduleRefresh();
}

QCoro::Task<> FirebaseAuthManager::syncAccount()
{
    QPointer<FirebaseAuthManager> self(this);
    const QString token = co_await getIdToken();
    QNetworkRequest request(m_config.authSyncUrl);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const HttpResponse response = co_await m_http.post(request, QByteArray(), 15s);
    if (response.failed())
        throw NetworkError(response);
    if (!response.isHttp() || response.status != 200)
        throw FirebaseAuthError(FirebaseAuthError::syncFailed);
    const QJsonValue user = QJsonDocument::fromJson(response.body).object().value(QLatin1String("user"));
    if (!self || !user.isObject())
        co_return;
    setUserEmail(stringMember(user.toObject(), "email"));
    setUserName(stringMember(user.toObject(), "name"));
}

void FirebaseAuthManager::signOut()
{
    setUid(std::nullopt);
    setUserEmail(std::nullopt);
    setUserName(std::nullopt);
    setUserPicture(std::nullopt);
    setIsLoggedIn(false);
    m_refreshTimer.reset();
    invalidateCachedToken();
    deleteFromKeychain(idTokenService);
    deleteFromKeychain(refreshTokenService);
    deleteFromKeychain(uidService);
}

void FirebaseAuthManager::saveToKeychain(const QString &service, const QString &value)
{
    const QByteArray data = value.toUtf8();
    const SecretQuery item = SecretQuery::item(service, keychainAccount);
    const SecretQuery everyAccount = SecretQuery::serviceWide(service);

    const SecretStatus specific = m_store.remove(item);
    if (specific != SecretStatus::success && specific != SecretStatus::notFound) {
        const SecretStatus broad = m_store.remove(everyAccount);
        vlog::info(lcAuth, "Keychain broad delete for %s: %d (specific was: %d)", vlog::Public{service},
                   int(broad), int(specific));
    }

    const SecretStatus added = m_store.add(item, data);
    if (added == SecretStatus::success)
        return;
    if (added != SecretStatus::duplicate) {
        vlog::error(lcAuth, "Keychain add failed for %s: %d", vlog::Public{service}, int(added));
        return;
    }
    const SecretStatus updated = m_store.update(item, data);
    if (updated == SecretStatus::success)
        return;
    vlog::error(lcAuth, "Keychain update failed for %s: %d", vlog::Public{service}, int(updated));
    m_store.remove(everyAccount);
    const SecretStatus retried = m_store.add(item, data);
    if (retried != SecretStatus::success)
        vlog::error(lcAuth, "Keychain final add retry failed for %s: %d", vlog::Public{service},
                    int(retried));
    else
        vlog::info(lcAuth, "Keychain recovered via broad delete + re-add for %s", vlog::Public{service});
}

std::optional<QString> FirebaseAuthManager::readFromKeychain(const QString &service)
{
    QByteArray data;
    const SecretStatus status = m_store.copyMatching(SecretQuery::item(service, keychainAccount), &data);
    if (status == SecretStatus::notFound)
        return std::nullopt;
    if (status != SecretStatus::success) {
        vlog::error(lcAuth, "Keychain read failed for %s: %d", vlog::Public{service}, int(status));
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;
    if (text.isNull())
        text = QLatin1String("");
    return text;
}

void FirebaseAuthManager::deleteFromKeychain(const QString &service)
{
    m_store.remove(SecretQuery::item(service, keychainAccount));
}
