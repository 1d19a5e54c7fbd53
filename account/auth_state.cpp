/*
 * Mirrors the sign-in manager's flag and profile into Qt properties for the user interface. It
 * also caches the name and picture in the settings store so they can show before the manager
 * supplies them, and it calls the backend's profile and time-zone endpoints. The constructor
 * subscribes to the manager's change signals and copies each current value once; the flag, name
 * and picture are applied through queued calls, the e-mail directly. Once the manager reports its
 * saved session read, startupSync runs sync, profile load and time-zone report in that order. Each
 * coroutine checks a QPointer after every await because this object may be gone by then.
 */
#include "account/auth_state.h"

#include "account/firebase_auth_error.h"
#include "account/firebase_auth_manager.h"
#include "engine/app_settings.h"
#include "platform/net/http_client.h"
#include "platform/core/log.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QTimeZone>

using namespace std::chrono_literals;

namespace {

// A missing member or one that is not a string, JSON null included, gives nullopt, so a reply
// without a name clears the name instead of keeping the old one.
std::optional<QString> stringMember(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// A null store or an absent key gives nullopt; any stored value is converted to text.
std::optional<QString> cached(QSettings *defaults, const QString &key)
{
    const QVariant value = defaults ? defaults->value(key) : QVariant();
    return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

QNetworkRequest bearerRequest(const QUrl &url, const QString &token)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

} // namespace

AuthState::AuthState(FirebaseAuthManager &manager, QSettings *defaults, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_defaults(defaults)
{
    // The flag, name and picture arrive on the next pass of the main loop, the
    // e-mail at once; each subscription starts with the current value.
    const auto deliver = [this](auto apply) { QMetaObject::invokeMethod(this, apply, Qt::QueuedConnection); };
    // Each mirror reads the manager's value when the signal fires, not when the queued call runs,
    // so the delivery applies the value that signal announced.
    const auto mirrorFlag = [this, deliver] {
        deliver([this, value = m_manager.isLoggedIn()] { setIsLoggedIn(value); });
    };
    const auto mirrorEmail = [this] { setUserEmail(m_manager.userEmail()); };
    const auto mirrorName = [this, deliver] {
        deliver([this, value = m_manager.userName()] {
            setUserName(value);
            // Only a non-empty name is cached; a cleared name leaves the last cached one, which
            // signOut removes itself.
            if (value && !value->isEmpty() && m_defaults)
                m_defaults->setValue(cachedUserNameKey, *value);
        });
    };
    const auto mirrorPicture = [this, deliver] {
        deliver([this, value = m_manager.userPicture()] {
            setUserPicture(value);
            if (value && !value->isEmpty() && m_defaults)
                m_defaults->setValue(cachedUserPictureKey, *value);
        });
    };
    // Every connection uses this object as context, so the mirrors stop when it is destroyed.
    connect(&m_manager, &FirebaseAuthManager::isLoggedInChanged, this, mirrorFlag);
    connect(&m_manager, &FirebaseAuthManager::userEmailChanged, this, mirrorEmail);
    connect(&m_manager, &FirebaseAuthManager::userNameChanged, this, mirrorName);
    connect(&m_manager, &FirebaseAuthManager::userPictureChanged, this, mirrorPicture);
    // The manager may already hold values before this object exists, and the signals above only
    // report later changes, so each value is copied once now.
    mirrorFlag();
    mirrorEmail();
    mirrorName();
    mirrorPicture();

    // The name and picture deliveries are still queued here, so both are unset and any cached
    // value shows until the queued calls replace it with the manager's value.
    if (!m_userName)
        setUserName(cached(m_defaults, cachedUserNameKey));
    if (!m_userPicture)
        setUserPicture(cached(m_defaults, cachedUserPictureKey));

    // Arrives after the flag, so the flag holds the restored value by then.
    if (m_manager.isSessionRestored())
        deliver([this] { sessionRestoredByManager(); });
    else
        connect(&m_manager, &FirebaseAuthManager::sessionRestoredChanged, this,
                [this, deliver] { deliver([this] { sessionRestoredByManager(); }); });

    // Under a plain QCoreApplication the cast yields null and no reload on activation is wired.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationBecameActive();
        });
    }
}

AuthState::~AuthState() = default;

// Made on first call and never deleted; it binds the shared manager and the application's settings
// store.
AuthState *AuthState::shared()
{
    static AuthState *state = new AuthState(*FirebaseAuthManager::shared(), AppSettings::shared()->store());
    return state;
}

// Runs at most once; the start-up sync follows only when the manager itself, not the mirrored
// flag, says the restored session is signed in.
void AuthState::sessionRestoredByManager()
{
    if (m_sessionRestored)
        return;
    m_sessionRestored = true;
    Q_EMIT sessionRestoredChanged();
    if (m_manager.isLoggedIn())
        startupSync();
}

// Each setter emits only on a real change, so a repeated delivery of the same value sends no
// signal.
void AuthState::setIsLoggedIn(bool loggedIn)
{
    if (m_isLoggedIn == loggedIn)
        return;
    m_isLoggedIn = loggedIn;
    Q_EMIT isLoggedInChanged();
}

void AuthState::setUserEmail(const std::optional<QString> &email)
{
    if (m_userEmail == email)
        return;
    m_userEmail = email;
    Q_EMIT userEmailChanged();
}

void AuthState::setUserName(const std::optional<QString> &name)
{
    if (m_userName == name)
        return;
    m_userName = name;
    Q_EMIT userNameChanged();
}

void AuthState::setUserPicture(const std::optional<QString> &picture)
{
    if (m_userPicture == picture)
        return;
    m_userPicture = picture;
    Q_EMIT userPictureChanged();
}

void AuthState::applicationBecameActive()
{
    if (m_isLoggedIn)
        loadUserInfo();
}

// A failed sync is only logged, so the profile load and time-zone report still run; neither of
// those throws.
QCoro::Task<> AuthState::startupSync()
{
    QPointer<AuthState> self(this);
    try {
        co_await m_manager.syncAccount();
    } catch (const std::exception &error) {
        vlog::error(lcAuthState, "Startup sync failed (non-fatal): %s", error);
    }
    if (!self)
        co_return;
    co_await loadUserInfo();
    if (!self)
        co_return;
    co_await sendTimezone();
}

// A body that is not a JSON object, or has no "user" object, changes nothing; the picture is never
// set here.
void AuthState::applyProfile(const QByteArray &body)
{
    const QJsonValue user = QJsonDocument::fromJson(body).object().value(QLatin1String("user"));
    if (!user.isObject())
        return;
    setUserEmail(stringMember(user.toObject(), "email"));
    setUserName(stringMember(user.toObject(), "name"));
}

QCoro::Task<> AuthState::loadUserInfo()
{
    QPointer<AuthState> self(this);
    QString token;
    try {
        token = co_await m_manager.getIdToken();
    } catch (const std::exception &error) {
        vlog::error(lcAuthState, "Failed to load user info: %s", error);
        co_return;
    }
    if (!self)
        co_return;
    // A reply for a session that has ended is dropped, not applied to the next one.
    const quint64 session = m_manager.sessionId();
    // False once this object is gone or the manager has begun another session (sign-in and
    // sign-out both advance the id).
    const auto current = [&] { return self && m_manager.sessionId() == session; };
    HttpClient &http = m_manager.http();
    const QUrl url = m_manager.config().authMeUrl;
    const HttpResponse first = co_await http.get(bearerRequest(url, token), 10s);
    if (!current())
        co_return;
    if (first.failed()) {
        vlog::error(lcAuthState, "Failed to load user info: %s", vlog::Public{first.errorDescription});
        co_return;
    }
    if (first.status == 200) {
        applyProfile(first.body);
        co_return;
    }
    // Any status other than 200 or 401 leaves the profile and the session as they are.
    if (first.status != 401)
        co_return;

    // The token was refused: force one refresh and ask again.
    m_manager.invalidateCachedToken();
    QString renewed;
    bool haveToken = true;
    // The session stands when the refresh got no verdict or the keyring could not be read.
    std::optional<vlog::Arg> unanswered;
    // A locked keyring or a token service that cannot serve gives no verdict; any other sign-in
    // error means the refresh was refused, and a non-sign-in exception such as a network error
    // also counts as no verdict.
    try {
        renewed = co_await m_manager.getIdToken();
    } catch (const FirebaseAuthError &error) {
        if (error.code() == FirebaseAuthError::keychainLocked ||
            error.code() == FirebaseAuthError::tokenServiceUnavailable)
            unanswered = vlog::Arg(error);
        else
            haveToken = false;
    } catch (const std::exception &error) {
        unanswered = vlog::Arg(error);
    }
    if (!self)
        co_return;
    if (unanswered) {
        vlog::error(lcAuthState, "Failed to load user info: %s", *unanswered);
        co_return;
    }
    if (!haveToken) {
        // Nobody is signed in now, whichever session the failed refresh ended.
        signOut();
        co_return;
    }
    if (!current())
        co_return;
    const HttpResponse second = co_await http.get(bearerRequest(url, renewed), 10s);
    if (!current())
        co_return;
    // Anything other than an HTTP 200 signs out, so 401 then 401 ends the session while 401 then
    // 200 applies the profile.
    if (second.isHttp() && second.status == 200)
        applyProfile(second.body);
    else
        signOut();
}

QCoro::Task<> AuthState::sendTimezone()
{
    QPointer<AuthState> self(this);
    QString token;
    try {
        token = co_await m_manager.getIdToken();
    } catch (const std::exception &error) {
        vlog::error(lcAuthState, "Failed to send timezone: %s", error);
        co_return;
    }
    if (!self)
        co_return;
    QNetworkRequest request = bearerRequest(m_manager.config().authTimezoneUrl, token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("timezone"), QString::fromUtf8(QTimeZone::systemTimeZoneId())}};
    // The reply is awaited but never inspected, so a refused report goes unnoticed.
    co_await m_manager.http().post(request, QJsonDocument(body).toJson(QJsonDocument::Compact), 10s);
}

void AuthState::signOut()
{
    // Only a change to signed out is ever delivered, and only its receiver
    // clears the flag: set for a user already signed out, it would swallow
    // the sign-in window of some later, unrelated end of a session.
    if (m_isLoggedIn || m_manager.isLoggedIn())
        m_suppressLoginPrompt = true;
    // The cached name and picture are removed after the manager's sign-out, so the next launch
    // shows none until a new sign-in.
    m_manager.signOut();
    if (m_defaults) {
        m_defaults->remove(cachedUserNameKey);
        m_defaults->remove(cachedUserPictureKey);
    }
}
