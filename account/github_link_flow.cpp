#include "account/github_link_flow.h"

#include "account/auth_state.h"
#include "account/browser_auth_bridge.h"
#include "account/credential_format.h"
#include "account/firebase_auth_manager.h"
#include "platform/net/http_client.h"
#include "platform/core/log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {

// The reply's "error" member as text; "unknown" without one.
QString errorText(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject() || !document.object().contains(QLatin1String("error")))
        return QStringLiteral("unknown");
    const QJsonValue error = document.object().value(QLatin1String("error"));
    switch (error.type()) {
    case QJsonValue::String:
        return error.toString();
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(error.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(error.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Bool:
        return error.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(error.toDouble());
    default:
        return QStringLiteral("null");
    }
}

} // namespace

GitHubLinkFlow::GitHubLinkFlow(FirebaseAuthManager &manager, AuthState &state, BrowserAuthBridge &bridge,
                               QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_state(state)
    , m_bridge(bridge)
{
}

QCoro::Task<> GitHubLinkFlow::handleLinkRoute(QUrl url)
{
    QPointer<GitHubLinkFlow> self(this);
    m_bridge.cancelPendingAuth();
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        if (item.first == QLatin1String("githubToken")) {
            if (item.second.isEmpty())
                break;
            // A token goes to the service only as a token: one with a
            // character no token holds is refused, like a bad sign-in callback.
            if (isWellFormedCredential(item.second))
                co_await linkGitHub(item.second);
            else
                vlog::error(lcApp, "Invalid token format in GitHub callback — rejecting");
            break;
        }
    }
    if (self && m_activate)
        m_activate();
}

QCoro::Task<> GitHubLinkFlow::linkGitHub(QString githubToken)
{
    QPointer<GitHubLinkFlow> self(this);
    vlog::registerSecret(githubToken);
    // One question at a time. A request that comes while the user has one
    // before them is dropped rather than put in its place: the answer the
    // user gives belongs to the request they were shown, and a flood of
    // requests cannot keep replacing the dialog under their cursor.
    if (m_confirming) {
        vlog::info(lcApp, "GitHub link request dropped: another one awaits the user's answer");
        co_return;
    }
    bool confirmed = false;
    if (m_confirm) {
        m_confirming = true;
        confirmed = co_await m_confirm(confirmationPrompt);
        if (!self)
            co_return;
        m_confirming = false;
    }
    if (!confirmed) {
        vlog::info(lcApp, "GitHub linking declined");
        co_return;
    }

    if (!m_manager.isLoggedIn()) {
        vlog::info(lcApp, "Not signed in, need Google sign-in first to link GitHub");
        std::optional<vlog::Arg> failure;
        try {
            co_await m_manager.signInWithGoogle();
            co_await m_manager.syncAccount();
        } catch (const std::exception &error) {
            failure.emplace(error);
        }
        if (failure) {
            vlog::error(lcApp, "Google sign-in for linking failed: %s", *failure);
            co_return;
        }
        if (!self)
            co_return;
        co_await m_state.loadUserInfo();
        if (!self)
            co_return;
        co_await m_state.sendTimezone();
        if (!self)
            co_return;
    }

    QString token;
    try {
        token = co_await m_manager.getIdToken();
    } catch (const std::exception &error) {
        vlog::error(lcApp, "GitHub linking error: %s", error);
        co_return;
    }
    if (!self)
        co_return;
    const quint64 session = m_manager.sessionId();
    const auto current = [&] { return self && m_manager.sessionId() == session; };

    const QUrl url(m_manager.config().serviceBaseUrl.toString(QUrl::FullyEncoded) +
                       QStringLiteral("/v1/auth/link-github"),
                   QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        vlog::error(lcApp, "Failed to construct link-github URL");
        co_return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("githubToken"), githubToken}};
    const HttpResponse response =
        co_await m_manager.http().post(request, QJsonDocument(body).toJson(QJsonDocument::Compact), 15s);
    // Tokens for a session that has ended (a sign-out meanwhile) are not stored.
    if (!current())
        co_return;
    if (response.failed()) {
        vlog::error(lcApp, "GitHub linking error: %s", vlog::Public{response.errorDescription});
        co_return;
    }
    const QJsonObject reply = QJsonDocument::fromJson(response.body).object();
    const QJsonValue idToken = reply.value(QLatin1String("idToken"));
    const QJsonValue refreshToken = reply.value(QLatin1String("refreshToken"));
    const QJsonValue uid = reply.value(QLatin1String("uid"));
    // The tokens go into headers and the keyring, like a callback's.
    if (response.status != 200 || !idToken.isString() || !refreshToken.isString() || !uid.isString() ||
        !isWellFormedIdToken(idToken.toString()) || !isWellFormedCredential(refreshToken.toString()) ||
        !isWellFormedCredential(uid.toString())) {
        vlog::error(lcApp, "GitHub linking failed: %s", errorText(response.body));
        co_return;
    }
    vlog::registerSecret(idToken.toString());
    vlog::registerSecret(refreshToken.toString());
    // The token in memory serves until it nears expiry; the next refresh then
    // uses the new refresh token.
    co_await m_manager.saveToKeychain(FirebaseAuthManager::idTokenService, idToken.toString());
    if (current())
        co_await m_manager.saveToKeychain(FirebaseAuthManager::refreshTokenService, refreshToken.toString());
    if (!current())
        co_return;
    vlog::info(lcApp, "GitHub linked + tokens updated");
    co_await m_state.loadUserInfo();
}
