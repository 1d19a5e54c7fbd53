#include "account/firebase_auth_manager.h"

#include "account/firebase_auth_error.h"
#include "account/form_encoding.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/network_error.h"
#include "platform/secret_store.h"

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
qint64 lifetimeFrom(const QString &expiresIn) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(expiresIn).hasMatch())
        return defaultLifetimeSeconds;
    bool ok = false;
    const qlonglong seconds = expiresIn.toLongLong(&ok);
    if (!ok)
        return defaultLifetimeSeconds;
    return std::clamp<qint64>(seconds, -maxLifetimeSeconds, maxLifetimeSeconds);
}

// The body as UTF-8 text, or "empty" when it is not valid UTF-8.
QString bodyText(const QByteArray &body) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    return decoder.hasError() ? QStringLiteral("empty") : text;
}

} // namespace

FirebaseAuthManager::FirebaseAuthManager(AuthConfig config, SecretStore &store, HttpClient &http,
                                         Clock &clock, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_store(store)
    , m_http(http)
    , m_clock(clock)
    , m_tokenExpiry(distantPast()) {
    restoreSession();
}

FirebaseAuthManager::~FirebaseAuthManager() = default;

FirebaseAuthManager *FirebaseAuthManager::shared() {
    static FirebaseAuthManager *manager = new FirebaseAuthManager(
        AuthConfig::fromBuildSettings(), SecretStore::system(), HttpClient::shared(), Clock::system());
    return manager;
}

QDateTime FirebaseAuthManager::distantPast() {
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

void FirebaseAuthManager::restoreSession() {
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

void FirebaseAuthManager::setIsLoggedIn(bool loggedIn) {
    if (m_isLoggedIn == loggedIn)
        return;
    m_isLoggedIn = loggedIn;
    Q_EMIT isLoggedInChanged();
}

void FirebaseAuthManager::setUserEmail(const std::optional<QString> &email) {
    if (m_userEmail == email)
        return;
    m_userEmail = email;
    Q_EMIT userEmailChanged();
}

void FirebaseAuthManager::setUserName(const std::optional<QString> &name) {
    if (m_userName == name)
        return;
    m_userName = name;
    Q_EMIT userNameChanged();
}

void FirebaseAuthManager::setUserPicture(const std::optional<QString> &picture) {
    if (m_userPicture == picture)
        return;
    m_userPicture = picture;
    Q_EMIT userPictureChanged();
}

void FirebaseAuthManager::setUid(const std::optional<QString> &uid) {
    if (m_uid == uid)
        return;
    m_uid = uid;
    Q_EMIT uidChanged();
}

void FirebaseAuthManager::invalidateCachedToken() {
    m_cachedIdToken.reset();
    m_tokenExpiry = distantPast();
}

QCoro::Task<QString> FirebaseAuthManager::getIdToken() {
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

QCoro::Task<QString> FirebaseAuthManager::refreshIdToken(QString refreshToken) {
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

void FirebaseAuthManager::scheduleRefresh() {
    m_refreshTimer.reset();
    QPointer<FirebaseAuthManager> self(this);
    m_refreshTimer = m_clock.repeating(3000s, [self] { refreshTick(self); });
}

QCoro::Task<> FirebaseAuthManager::refreshTick(QPointer<FirebaseAuthManager> manager) {
    if (!manager)
        co_return;
    try {
        co_await manager->getIdToken();
    } catch (...) {
        // Already logged, and the session cleared, by getIdToken.
    }
    vlog::info(lcAuth, "Token refreshed");
}

void FirebaseAuthManager::signOut() {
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

void FirebaseAuthManager::saveToKeychain(const QString &service, const QString &value) {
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

std::optional<QString> FirebaseAuthManager::readFromKeychain(const QString &service) {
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

void FirebaseAuthManager::deleteFromKeychain(const QString &service) {
    m_store.remove(SecretQuery::item(service, keychainAccount));
}
