#pragma once

#include "app/force_update_alert.h"
#include "engine/engine_state.h"
#include "platform/core/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <chrono>
#include <optional>

class HttpClient;
class QQuickItem;
class UpdateState;
class UrlOpener;
class UserNotifications;

// Asks the maker's service whether a newer Velmora exists: at launch and every
// four hours. The answer goes into the shared update state; an update that
// has become required is insisted on: at launch with the alert at once, later
// once no dictation runs, after a notification and 30 seconds' grace. The
// alert ends the application. Also posts the notification that Velmora is
// ready. Main thread only.
class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    struct Dependencies {
        HttpClient *http = nullptr;                 // the shared client when none
        Clock *clock = nullptr;                     // the system clock when none
        UserNotifications *notifications = nullptr; // the desktop's when none
        UpdateState *updateState = nullptr;         // the shared one when none
        UrlOpener *browser = nullptr;               // the default browser when none
        // Shows the forced-update alert modally; ForceUpdateAlert::run when none.
        std::function<ForceUpdateAlert::Choice(const QString &message, const QString &informativeText)> alert;
        // Ends the application; leaving its event loop when none.
        std::function<void()> terminate;
        // The running version as the build gives it; applicationVersion() when
        // unset, and an empty one counts as missing.
        std::optional<QString> version;
    };

    // What the application shell lends: the engine's state and the banner's window.
    struct Shell {
        std::function<EngineState()> engineState;
        // Shows the update reminder banner in its window (always a new one) and
        // returns the view, whose snooze() and dismiss() are answered here.
        std::function<QQuickItem *(const QVariantMap &view)> showBanner;
        std::function<void()> closeBanner;
    };

    static constexpr std::chrono::seconds checkInterval{14400};
    static constexpr std::chrono::seconds forceRetryInterval{300};
    static constexpr std::chrono::seconds forceWarningGrace{30};

    explicit UpdateChecker(Dependencies deps, QObject *parent = nullptr);
    ~UpdateChecker() override;

    // Starts the launch check and the four-hourly one.
    void start(Shell shell);

    QCoro::Task<> performVersionCheck();
    QCoro::Task<> runLaunchVersionCheck();
    void showSnoozeBannerIfNeeded();
    QCoro::Task<> handleForcedUpdateWhenIdle(QString url, QString version);
    QCoro::Task<> showForceUpdateAlert(QString url, QString version);
    // Follows the engine: a forced update waiting for it to become idle goes on.
    void fireDeferredForceUpdate(const EngineState &state);
    void postReadyNotification(const QString &keyName);

    // The version the check sends.
    QString currentVersion() const;
    bool isLaunchCheck() const { return m_isLaunchCheck; }
    bool pendingForceUpdate() const { return m_pendingForceUpdate; }
    QString pendingUpdateUrl() const { return m_pendingUpdateUrl; }
    QString pendingLatestVersion() const { return m_pendingLatestVersion; }
    bool hasForceRetryTimer() const { return bool(m_pendingForceRetryTimer); }
    // The alert has been asked for; from then on nothing starts again.
    bool isEnding() const { return m_ending; }

    static inline const QString forceUpdateWarningId = QStringLiteral("velmora-force-update-warning");
    static inline const QString readyId = QStringLiteral("velmora-ready");

Q_SIGNALS:
    // One version check has ended, whatever it found (a forced update's wait
    // and alert included).
    void versionCheckFinished();

private Q_SLOTS:
    void snoozeBanner();
    void dismissBanner();

private:
    bool engineBusy() const;
    void deferForcedUpdate(const QString &url, const QString &version, const EngineState &state);
    // Hands the update waiting for the engine on: warning, grace, alert.
    void firePendingForceUpdate();
    void post(const QString &identifier, const QString &body);
    void openDownload(const QString &url);

    Dependencies m_deps;
    Shell m_shell;
    bool m_isLaunchCheck = true;
    bool m_pendingForceUpdate = false;
    QString m_pendingUpdateUrl;
    QString m_pendingLatestVersion;
    std::unique_ptr<Clock::Timer> m_pendingForceRetryTimer;
    std::unique_ptr<Clock::Timer> m_versionCheckTimer;
    bool m_ending = false;
};
