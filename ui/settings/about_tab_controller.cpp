/*
 * Runs the About tab's own version check and keeps what it found. check() marks the controller
 * busy and awaits the version-check request for the running version. It then parses the reply,
 * updates this controller's update fields and copies them into the shared UpdateState. The day
 * count is not stored here: it is read from the shared state, whose changed signal is relayed as
 * daysUntilForceChanged.
 */
#include "ui/settings/about_tab_controller.h"

#include "engine/endpoints.h"
#include "platform/core/log.h"
#include "platform/net/http_client.h"
#include "ui/update/update_state.h"
#include "ui/update/version_check_reply.h"

#include <QCoreApplication>
#include <QScopeGuard>

AboutTabController::AboutTabController(QObject *parent)
    : AboutTabController(HttpClient::shared(), *UpdateState::shared(), parent)
{
}

AboutTabController::AboutTabController(HttpClient &http, UpdateState &updateState, QObject *parent)
    : QObject(parent)
    , m_http(&http)
    , m_updateState(&updateState)
    , m_updateUrl(websiteUrl().toString())
{
    // The day count depends on the shared state's force date, so every change there is relayed to
    // the view, whether it came from this tab's check or from elsewhere.
    connect(&updateState, &UpdateState::changed, this, &AboutTabController::daysUntilForceChanged);
}

QString AboutTabController::appVersion() const
{
    const QString version = QCoreApplication::applicationVersion();
    // The same fallback is also the version sent in the check.
    return version.isEmpty() ? QStringLiteral("1.0.0") : version;
}

QVariant AboutTabController::daysUntilForce() const
{
    // The QPointer is null once the state object is gone; an invalid QVariant then reads as
    // undefined in QML.
    return m_updateState ? m_updateState->daysUntilForceCount() : QVariant();
}

QUrl AboutTabController::websiteUrl()
{
    return Endpoints::websiteURL();
}

QString AboutTabController::websiteHost()
{
    return websiteUrl().host();
}

void AboutTabController::checkForUpdates()
{
    check();
}

QCoro::Task<> AboutTabController::check()
{
    // The controller can be destroyed while the request is awaited, so the guard is rechecked
    // before any member is touched.
    QPointer<AboutTabController> self(this);
    setCheckingUpdate(true);
    const HttpResponse response = co_await VersionCheckReply::request(*m_http, appVersion());
    // This return comes before the scope guard exists, because the guard captures this and would
    // run on a destroyed object.
    if (!self)
        co_return;
    // From here on, every exit clears the busy flag and emits checkFinished: a failed request, an
    // unparsable body and a completed update alike.
    const auto finish = qScopeGuard([this] {
        setCheckingUpdate(false);
        Q_EMIT checkFinished();
    });
    // A failed request leaves the earlier results as they were.
    if (response.failed()) {
        vlog::error(lcSettings, "Update check failed: %s", response.errorDescription);
        co_return;
    }
    const std::optional<VersionCheckReply> reply = VersionCheckReply::parse(response.body);
    if (!reply)
        co_return;
    // This check reads "updateAvailable" alone: a forced update the reply
    // does not also call available offers no download here.
    const bool updateAvailable = reply->updateAvailable.value_or(false);
    // The fallback equals the initial m_updateUrl, so a reply without a link is not seen as a
    // change from the starting state.
    const QString updateUrl = reply->updateUrl.value_or(websiteUrl().toString());
    // updateChanged fires only when at least one of the three fields differs.
    if (updateAvailable != m_updateAvailable || reply->latestVersion != m_latestVersion ||
        updateUrl != m_updateUrl) {
        m_updateAvailable = updateAvailable;
        m_latestVersion = reply->latestVersion;
        m_updateUrl = updateUrl;
        Q_EMIT updateChanged();
    }
    if (m_updateState) {
        // The update starts from the current info so that forceUpdate, which this check never
        // sets, keeps its value; the two dates are replaced even when the reply lacks them.
        UpdateInfo info = m_updateState->info();
        info.updateAvailable = m_updateAvailable;
        info.latestVersion = m_latestVersion;
        info.updateUrl = m_updateUrl;
        info.warningDate = reply->warningDate;
        info.forceDate = reply->forceDate;
        m_updateState->setInfo(info);
    }
}

void AboutTabController::setCheckingUpdate(bool checking)
{
    // Repeated calls with the same value emit nothing.
    if (m_isCheckingUpdate == checking)
        return;
    m_isCheckingUpdate = checking;
    Q_EMIT isCheckingUpdateChanged();
}
