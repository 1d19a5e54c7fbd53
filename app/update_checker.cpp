/*
 * Checks the running version with the update service and acts on the answer. start runs one launch
 * check, which clears m_isLaunchCheck when it ends and may show the reminder banner, and it also
 * arms a repeating check. Each check stores the reply in the update state. For a required update,
 * the launch check goes straight to the alert; a later check either defers while the engine
 * records or transcribes, or posts a warning, waits the grace period and then alerts. m_ending is
 * the shared stop flag: once the alert is requested, every entry point returns early. The
 * coroutines hold a QPointer to this object because it can be destroyed while they are suspended.
 */
#include "app/update_checker.h"

#include "engine/endpoints.h"
#include "platform/core/clock_sleep.h"
#include "platform/core/log.h"
#include "platform/desktop/url_opener.h"
#include "platform/desktop/user_notifications.h"
#include "platform/net/http_client.h"
#include "platform/net/web_address.h"
#include "ui/update/update_state.h"
#include "ui/update/version_check_reply.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QPointer>
#include <QQuickItem>
#include <QScopeGuard>

using namespace std::chrono_literals;

namespace {

// The notifications Velmora posts; the ready one's body names the hotkey.
struct NotificationText {
    // Matched against the identifier post is given; forceUpdateWarningId and readyId must equal
    // these strings, or nothing is posted for them.
    const char *identifier;
    const char *title;
    const char *body;
};

// post walks this whole table, so an identifier that appears in no entry posts nothing.
const NotificationText notificationTexts[] = {
    {"velmora-force-update-warning", "Update Required",
     "Velmora needs to restart for a required update. Save your work."},
    {"velmora-ready", "Velmora is ready!",
     "Hold %1 to start talking. Your words will appear wherever you type."},
};

} // namespace

UpdateChecker::UpdateChecker(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    // Every pointer and function dependency that is missing is filled here, which is why the other
    // methods use m_deps without checking for null.
    if (!m_deps.http)
        m_deps.http = &HttpClient::shared();
    if (!m_deps.clock)
        m_deps.clock = &Clock::system();
    if (!m_deps.notifications)
        m_deps.notifications = &UserNotifications::system();
    if (!m_deps.updateState)
        m_deps.updateState = UpdateState::shared();
    if (!m_deps.browser)
        m_deps.browser = &UrlOpener::system();
    if (!m_deps.alert)
        m_deps.alert = ForceUpdateAlert::run;
    // QCoreApplication::exit(0) asks the running event loop to return with status 0; the code that
    // called terminate still runs on until control gets back to that loop.
    if (!m_deps.terminate)
        m_deps.terminate = [] { QCoreApplication::exit(0); };
}

UpdateChecker::~UpdateChecker() = default;

QString UpdateChecker::currentVersion() const
{
    // An explicit version wins over applicationVersion(). If the version is unset and
    // applicationVersion() is empty, the result is "0.0.0", so the request always carries some
    // version.
    const QString version = m_deps.version.value_or(QCoreApplication::applicationVersion());
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

void UpdateChecker::start(Shell shell)
{
    m_shell = std::move(shell);
    // Set before the first check starts, so that check's forced-update branch shows the alert at
    // once.
    m_isLaunchCheck = true;
    runLaunchVersionCheck();
    QPointer<UpdateChecker> self(this);
    // m_versionCheckTimer owns the timer; the QPointer guard makes a tick that arrives after this
    // object is gone do nothing.
    m_versionCheckTimer = m_deps.clock->repeating(checkInterval, [self] {
        if (self)
            self->performVersionCheck();
    });
}

QCoro::Task<> UpdateChecker::runLaunchVersionCheck()
{
    QPointer<UpdateChecker> self(this);
    co_await performVersionCheck();
    if (!self)
        co_return;
    // Stays true for the whole first check, including a forced update's alert. The banner is
    // considered only after that check has filled the update state.
    m_isLaunchCheck = false;
    showSnoozeBannerIfNeeded();
}

QCoro::Task<> UpdateChecker::performVersionCheck()
{
    // The alert is up or the application is ending: a check could only show it again.
    if (m_ending)
        co_return;
    QPointer<UpdateChecker> self(this);
    const QString current = currentVersion();
    // Suspends until the reply arrives; the object may be destroyed meanwhile, so it is checked
    // before any member is touched.
    const HttpResponse response = co_await VersionCheckReply::request(*m_deps.http, current);
    if (!self)
        co_return;
    // Created after the destruction check, so every later return emits versionCheckFinished once,
    // including failures and after the forced-update paths. A check that stopped earlier, because
    // of m_ending or destruction, emits nothing.
    const auto finish = qScopeGuard([self] {
        if (self)
            Q_EMIT self->versionCheckFinished();
    });
    // Checked again because another path may have requested the alert while this request was in
    // flight.
    if (m_ending)
        co_return;
    // A failed request, or a body that does not parse, leaves the update state as it was.
    if (response.failed()) {
        vlog::info(lcApp, "Version check failed (non-fatal): %s", vlog::Public{response.errorDescription});
        co_return;
    }
    const std::optional<VersionCheckReply> reply = VersionCheckReply::parse(response.body);
    if (!reply)
        co_return;
    // Missing fields get defaults: flags become false, the URL becomes the website, and the latest
    // version becomes the current one. A forced update always counts as available, even when the
    // reply says updateAvailable is false.
    const bool forceUpdate = reply->forceUpdate.value_or(false);
    const bool updateAvailable = reply->updateAvailable.value_or(false);
    const QString updateUrl = reply->updateUrl.value_or(Endpoints::websiteURL().toString());
    const QString latestVersion = reply->latestVersion.value_or(current);

    UpdateInfo info;
    info.updateAvailable = updateAvailable || forceUpdate;
    info.forceUpdate = forceUpdate;
    info.latestVersion = latestVersion;
    info.updateUrl = updateUrl;
    info.warningDate = reply->warningDate;
    info.forceDate = reply->forceDate;
    m_deps.updateState->setInfo(info);

    if (!forceUpdate) {
        if (updateAvailable)
            vlog::info(lcApp, "Update available: v%s (current: v%s)", latestVersion, vlog::Public{current});
        co_return;
    }
    // At launch the alert comes at once, with no notification, no grace period and no look at the
    // engine.
    if (m_isLaunchCheck) {
        co_await showForceUpdateAlert(updateUrl, latestVersion);
        co_return;
    }
    if (engineBusy()) {
        deferForcedUpdate(updateUrl, latestVersion, m_shell.engineState());
        co_return;
    }
    co_await handleForcedUpdateWhenIdle(updateUrl, latestVersion);
}

bool UpdateChecker::engineBusy() const
{
    // With no engine-state source the engine counts as idle, so a forced update goes ahead.
    if (!m_shell.engineState)
        return false;
    const EngineState state = m_shell.engineState();
    return state.isRecording() || state.isTranscribing();
}

void UpdateChecker::deferForcedUpdate(const QString &url, const QString &version, const EngineState &state)
{
    vlog::info(lcApp, "Force update detected but engine is busy (%s) — deferring",
               vlog::Public{state.toString()});
    // Stores the target so firePendingForceUpdate can resume it. Two things resume it:
    // fireDeferredForceUpdate once the engine reports idle, or this timer every forceRetryInterval
    // once the engine is no longer busy. Assigning the timer replaces any earlier one.
    m_pendingForceUpdate = true;
    m_pendingUpdateUrl = url;
    m_pendingLatestVersion = version;
    QPointer<UpdateChecker> self(this);
    m_pendingForceRetryTimer = m_deps.clock->repeating(forceRetryInterval, [self] {
        if (!self || !self->m_pendingForceUpdate || self->engineBusy() || self->m_ending)
            return;
        self->firePendingForceUpdate();
    });
}

void UpdateChecker::firePendingForceUpdate()
{
    // The flag is cleared and the retry timer stopped before the handler starts, so neither the
    // timer nor an engine signal can start the same update twice. The task is not awaited.
    m_pendingForceUpdate = false;
    m_pendingForceRetryTimer.reset();
    handleForcedUpdateWhenIdle(m_pendingUpdateUrl, m_pendingLatestVersion);
}

QCoro::Task<> UpdateChecker::handleForcedUpdateWhenIdle(QString url, QString version)
{
    if (m_ending)
        co_return;
    QPointer<UpdateChecker> self(this);
    post(forceUpdateWarningId, {});
    co_await ClockSleep(*m_deps.clock, forceWarningGrace);
    if (!self || m_ending)
        co_return;
    // Only the flag and the target are stored and no retry timer is armed, so the update resumes
    // through fireDeferredForceUpdate or through a later periodic check.
    if (engineBusy()) {
        vlog::info(lcApp, "Engine became busy during 30s wait — re-deferring force update");
        m_pendingForceUpdate = true;
        m_pendingUpdateUrl = url;
        m_pendingLatestVersion = version;
        co_return;
    }
    co_await showForceUpdateAlert(std::move(url), std::move(version));
}

void UpdateChecker::fireDeferredForceUpdate(const EngineState &state)
{
    // Acts only on an idle state while an update is waiting; any other state leaves the retry
    // timer running.
    if (!m_pendingForceUpdate || !state.isIdle() || m_ending)
        return;
    vlog::info(lcApp, "Engine idle — firing deferred force update modal");
    firePendingForceUpdate();
}

QCoro::Task<> UpdateChecker::showForceUpdateAlert(QString url, QString version)
{
    if (m_ending)
        co_return;
    // From here on nothing starts again: the alert's own event loop delivers
    // timers, hotkeys and URLs, and none of them may begin a second alert.
    m_ending = true;
    m_pendingForceRetryTimer.reset();
    QPointer<UpdateChecker> self(this);
    // A fresh pass of the event loop, so the alert's loop never runs inside
    // the network reply, timer or engine signal that brought us here.
    co_await QCoro::sleepFor(0ms);
    if (!self)
        co_return;
    // The alert runs modally until the user chooses, and this object can be deleted meanwhile,
    // hence the check that follows.
    const ForceUpdateAlert::Choice choice = m_deps.alert(
        QStringLiteral("Update Required"),
        QStringLiteral("Velmora v") + version +
            QStringLiteral(" is required. Your current version is no longer supported. Please download the "
                           "latest version to continue."));
    if (!self)
        co_return;
    // Every choice ends the application; only the download choice opens the page first.
    if (choice == ForceUpdateAlert::Choice::downloadUpdate)
        openDownload(url);
    m_deps.terminate();
}

void UpdateChecker::openDownload(const QString &url)
{
    const QUrl address = webAddress(url);
    if (url.startsWith(QLatin1String("https://")) && address.isValid())
        m_deps.browser->openUrl(address);
    else
        m_deps.browser->openUrl(Endpoints::websiteURL());
}

void UpdateChecker::showSnoozeBannerIfNeeded()
{
    const UpdateState &state = *m_deps.updateState;
    const std::optional<int> daysLeft = state.daysUntilForce();
    // Shown only for an optional update with a known latest version, not snoozed, and at least two
    // days from becoming required; daysLeft of 1, for example, shows nothing.
    if (!state.updateAvailable() || state.forceUpdate() || state.isReminderSnoozed() || !daysLeft ||
        *daysLeft < 2 || !state.latestVersion() || !m_shell.showBanner)
        return;
    // Any open banner is closed first, because showBanner always makes a new one.
    m_shell.closeBanner();
    QQuickItem *banner = m_shell.showBanner({{QStringLiteral("latestVersion"), *state.latestVersion()},
                                             {QStringLiteral("daysLeft"), *daysLeft},
                                             {QStringLiteral("updateUrl"), state.updateUrl()}});
    if (!banner)
        return;
    // String-based connections, because the banner is a QML item whose signals are declared in
    // QML; Qt drops them when the banner is destroyed.
    connect(banner, SIGNAL(snooze()), this, SLOT(snoozeBanner()));
    connect(banner, SIGNAL(dismiss()), this, SLOT(dismissBanner()));
}

void UpdateChecker::snoozeBanner()
{
    // The snooze is recorded in the update state, which showSnoozeBannerIfNeeded consults at the
    // next launch check.
    m_deps.updateState->snoozeReminder();
    m_shell.closeBanner();
}

void UpdateChecker::dismissBanner()
{
    // Dismissing records nothing, so the banner can appear again at the next launch.
    m_shell.closeBanner();
}

void UpdateChecker::postReadyNotification(const QString &keyName)
{
    post(readyId, keyName);
}

void UpdateChecker::post(const QString &identifier, const QString &argument)
{
    for (const NotificationText &text : notificationTexts) {
        if (identifier != QLatin1String(text.identifier))
            continue;
        QString body = QString::fromUtf8(text.body);
        // The argument is substituted only when the body has a placeholder, as the ready body does
        // with keyName.
        if (body.contains(QLatin1String("%1")))
            body = body.arg(argument);
        m_deps.notifications->post({identifier, QString::fromUtf8(text.title), body});
    }
}
