// The version check against the test server with a clock the test moves: what
// a reply stores, what it logs, the reminder banner at launch, the forced
// update at launch and later (deferred while the engine is busy, the warning
// notification on the test desktop's bus, 30 seconds' grace, the alert), and
// that nothing the alert's own event loop delivers starts a second one.
#include "app/update_checker.h"
#include "platform/desktop/freedesktop_notifications.h"
#include "platform/net/http_client.h"
#include "tests/support/fake_engine.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_url_opener.h"
#include "tests/support/temporary_settings.h"
#include "tests/support/test_http_server.h"
#include "ui/menu/menu_bar_icon_view.h"
#include "ui/update/update_state.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using Choice = ForceUpdateAlert::Choice;

namespace {

const QString checkPath = QStringLiteral("/v1/app/version-check");
const QString website = QStringLiteral("https://web.example.test");

QJsonObject forcedReply(const QString &url = QStringLiteral("https://downloads.example.test/velmora-3.0.0"))
{
    return {{QStringLiteral("forceUpdate"), true},
            {QStringLiteral("updateAvailable"), true},
            {QStringLiteral("latestVersion"), QStringLiteral("3.0.0")},
            {QStringLiteral("updateUrl"), url}};
}

struct AlertCall {
    QString message;
    QString informativeText;
};

// The checker with everything around it real but the alert, the browser and
// the engine, which the test plays.
struct Fixture {
    TestHttpServer &server;
    ManualClock clock;
    HttpClient http{clock};
    TemporarySettings files;
    std::unique_ptr<AppSettings> settings = files.newSettings();
    UpdateState state{settings->store(), clock};
    RecordingUrlOpener browser;
    FreedesktopNotifications notifications{QDBusConnection::sessionBus()};
    FakeEngine engine;
    QQmlEngine qml;
    QList<AlertCall> alerts;
    Choice answer = Choice::downloadUpdate;
    // Runs while the alert is up, inside its modal loop.
    std::function<void()> whileAlertIsUp;
    int terminated = 0;
    QList<QVariantMap> banners;
    QPointer<QQuickItem> banner;
    int bannerCloses = 0;
    std::unique_ptr<UpdateChecker> checker;
    QDateTime startedAt;

    explicit Fixture(TestHttpServer &server, std::optional<QString> version = QStringLiteral("2.3.1"))
        : server(server)
    {
        UpdateChecker::Dependencies deps;
        deps.http = &http;
        deps.clock = &clock;
        deps.notifications = &notifications;
        deps.updateState = &state;
        deps.browser = &browser;
        deps.alert = [this](const QString &message, const QString &informativeText) {
            alerts.append({message, informativeText});
            if (whileAlertIsUp)
                whileAlertIsUp();
            return answer;
        };
        deps.terminate = [this] { ++terminated; };
        deps.version = version;
        checker = std::make_unique<UpdateChecker>(std::move(deps));
        // The application's subscription: the state as published, a pass later.
        QObject::connect(&engine, &FakeEngine::stateChanged, checker.get(), [this] {
            QMetaObject::invokeMethod(
                checker.get(), [this, s = engine.state()] { checker->fireDeferredForceUpdate(s); },
                Qt::QueuedConnection);
        });
    }

    UpdateChecker::Shell shell()
    {
        UpdateChecker::Shell shell;
        shell.engineState = [this] { return engine.state(); };
        shell.showBanner = [this](const QVariantMap &view) {
            banners.append(view);
            QQmlComponent component(&qml);
            component.setData("import QtQuick\nItem { signal snooze(); signal dismiss() }", QUrl());
            banner = qobject_cast<QQuickItem *>(component.create());
            return banner.data();
        };
        shell.closeBanner = [this] {
            ++bannerCloses;
            delete banner.data();
        };
        return shell;
    }

    // Starts the launch check and waits until it has ended.
    void launched()
    {
        QSignalSpy finished(checker.get(), &UpdateChecker::versionCheckFinished);
        startedAt = clock.now();
        checker->start(shell());
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!checker->isLaunchCheck());
    }

    // Launched with nothing to report; at the next four-hourly check a
    // required update is found while the engine is busy, and waits.
    void requiredUpdateFoundWhile(EngineState busy, const QJsonObject &reply = forcedReply())
    {
        server.setReply(checkPath, ScriptedReply::json(200, QJsonObject{}));
        launched();
        engine.setState(busy);
        server.setReply(checkPath, ScriptedReply::json(200, reply));
        fourHoursPass();
        QTRY_VERIFY(checker->pendingForceUpdate());
    }

    // Time runs to the next four-hourly check (and no further, so its
    // request is not timed out at once); waits for the request.
    void fourHoursPass()
    {
        const int before = server.count(checkPath);
        const qint64 interval = std::chrono::milliseconds(UpdateChecker::checkInterval).count();
        const qint64 elapsed = startedAt.msecsTo(clock.now());
        clock.advance(std::chrono::milliseconds((elapsed / interval + 1) * interval - elapsed));
        QVERIFY(server.waitForRequests(checkPath, before + 1));
    }
};

const QString informative = QStringLiteral(
    "Velmora v3.0.0 is required. Your current version is no longer supported. Please download the latest "
    "version to continue.");

} // namespace

Q_DECLARE_METATYPE(ScriptedReply)
Q_DECLARE_METATYPE(UpdateInfo)

class TestUpdateChecker : public QObject
{
    Q_OBJECT

    TestHttpServer *m_server = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        m_server = new TestHttpServer(this);
        qputenv("VELMORA_SERVICE_BASE_URL", m_server->origin().toUtf8());
        qputenv("VELMORA_WEBSITE_URL", website.toUtf8());
    }

    void init() { m_server->reset(); }

    // The request: a GET of the version-check address with the running
    // version, nothing else; no version from the build sends "0.0.0".
    void theRequestCarriesTheRunningVersionAndNothingElse_data()
    {
        QTest::addColumn<std::optional<QString>>("version");
        QTest::addColumn<QString>("sent");
        QTest::newRow("from the build") << std::optional<QString>(QStringLiteral("2.3.1")) << "2.3.1";
        QTest::newRow("missing") << std::optional<QString>(QString()) << "0.0.0";
        QTest::newRow("with + and &") << std::optional<QString>(QStringLiteral("2.0+b&1")) << "2.0+b&1";
    }

    void theRequestCarriesTheRunningVersionAndNothingElse()
    {
        QFETCH(std::optional<QString>, version);
        QFETCH(QString, sent);
        m_server->setReply(checkPath, ScriptedReply::json(200, QJsonObject{}));
        Fixture f(*m_server, version);
        f.launched();
        QCOMPARE(f.checker->currentVersion(), sent);
        const RecordedRequest request = m_server->requests(checkPath).first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.queryValue(QStringLiteral("platform")), QStringLiteral("macos"));
        QCOMPARE(request.queryValue(QStringLiteral("version")), sent);
        QVERIFY(request.header("Authorization").isEmpty());
        QVERIFY(request.body.isEmpty());
        QCOMPARE(f.state.info().latestVersion, std::optional<QString>(sent));
    }

    // Every key is optional; a key of another type counts as absent.
    void whatAReplyStores_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<UpdateInfo>("stored");
        QTest::addColumn<QString>("logged");

        const auto info = [](bool available, bool force, QString latest, QString url,
                             std::optional<QString> warning = {}, std::optional<QString> forceDate = {}) {
            return UpdateInfo{available, force, latest, url, warning, forceDate};
        };
        QTest::newRow("empty object")
            << 200 << QByteArray("{}") << info(false, false, "2.3.1", website) << "";
        QTest::newRow("only updateAvailable")
            << 200 << QByteArray(R"({"updateAvailable":true})") << info(true, false, "2.3.1", website)
            << "Update available: v2.3.1 (current: v2.3.1)";
        QTest::newRow("every key")
            << 200
            << QByteArray(R"({"updateAvailable":true,"forceUpdate":false,"latestVersion":"2.4.0",)") +
                   R"( "updateUrl":"https://dl.example.test/2.4.0","warningDate":"2026-02-01",)" +
                   R"( "forceDate":"2026-01-06"})"
            << info(true, false, "2.4.0", "https://dl.example.test/2.4.0", QStringLiteral("2026-02-01"),
                    QStringLiteral("2026-01-06"))
            << "Update available: v2.4.0 (current: v2.3.1)";
        QTest::newRow("other types count as absent")
            << 200
            << QByteArray(R"({"updateAvailable":"yes","forceUpdate":1,"latestVersion":2.4,)") +
                   R"( "updateUrl":["x"],"warningDate":null,"forceDate":{}})"
            << info(false, false, "2.3.1", website) << "";
        QTest::newRow("a failure status is read all the same")
            << 500 << QByteArray(R"({"updateAvailable":true,"latestVersion":"2.5"})")
            << info(true, false, "2.5", website) << "Update available: v2.5 (current: v2.3.1)";
    }

    void whatAReplyStores()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(UpdateInfo, stored);
        QFETCH(QString, logged);
        m_server->setReply(checkPath, ScriptedReply::json(status, body));
        Fixture f(*m_server);
        MenuBarIconView tray(&f.engine, &f.state);
        LogCapture log;
        f.launched();
        QCOMPARE(f.state.info(), stored);
        // The tray shows its dot for an update that is available and not forced.
        QCOMPARE(tray.showsUpdateDot(), stored.updateAvailable && !stored.forceUpdate);
        QCOMPARE(log.messages(QStringLiteral("app")), logged.isEmpty() ? QStringList() : QStringList{logged});
        if (!logged.isEmpty())
            QVERIFY(log.has(QtInfoMsg, QStringLiteral("app"), logged));
        // No force date two days ahead or more: never a banner.
        QVERIFY(f.banners.isEmpty());
        QVERIFY(f.alerts.isEmpty());
    }

    // What came before stays: a reply that is not a JSON object says nothing;
    // a transfer that fails says why, at info level.
    void aReplyThatCannotBeReadChangesNothing_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("logged");
        QTest::newRow("not JSON") << ScriptedReply::text(200, "<html>maintenance</html>") << "";
        QTest::newRow("a JSON array")
            << ScriptedReply::json(200, QByteArray("[{\"forceUpdate\":true}]")) << "";
        QTest::newRow("JSON cut short") << ScriptedReply::json(200, QByteArray("{\"forceUpdate\": tr")) << "";
        QTest::newRow("empty body") << ScriptedReply::text(204, "") << "";
        QTest::newRow("connection lost mid-body")
            << ScriptedReply::dropMidBody(200, R"({"forceUpdate":true,"updateAvailable":true})")
            << "Version check failed (non-fatal): The network connection was lost.";
        // Larger than any client accepts: refused before it fills memory.
        QByteArray huge = "{\"updateAvailable\":true,\"pad\":\"";
        huge += QByteArray(HttpClient::shared().maxBodySize() + 1024, 'x');
        huge += "\"}";
        QTest::newRow("huge") << ScriptedReply::json(200, huge)
                              << "Version check failed (non-fatal): The reply was too large.";
    }

    void aReplyThatCannotBeReadChangesNothing()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, logged);
        m_server->setReply(checkPath, ScriptedReply::json(200, QJsonObject{}));
        Fixture f(*m_server);
        f.launched();
        const UpdateInfo before{true,
                                false,
                                QStringLiteral("2.4.0"),
                                QStringLiteral("https://dl.example.test"),
                                std::nullopt,
                                QStringLiteral("2026-01-20")};
        f.state.setInfo(before);

        m_server->setReply(checkPath, reply);
        LogCapture log;
        QSignalSpy finished(f.checker.get(), &UpdateChecker::versionCheckFinished);
        f.fourHoursPass();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(f.state.info(), before);
        QCOMPARE(log.messages(QStringLiteral("app")), logged.isEmpty() ? QStringList() : QStringList{logged});
        if (!logged.isEmpty())
            QVERIFY(log.has(QtInfoMsg, QStringLiteral("app"), logged));
        QVERIFY(f.alerts.isEmpty());
    }

    void aCheckThatGetsNoAnswerEndsAfterTenSeconds()
    {
        m_server->setReply(checkPath, ScriptedReply::never());
        Fixture f(*m_server);
        LogCapture log;
        QSignalSpy finished(f.checker.get(), &UpdateChecker::versionCheckFinished);
        f.checker->start(f.shell());
        QVERIFY(m_server->waitForRequests(checkPath, 1));
        f.clock.advance(9s);
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 0);
        f.clock.advance(1s);
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("app"),
                        QStringLiteral("Version check failed (non-fatal): The request timed out.")));
        QCOMPARE(f.state.info(), UpdateInfo{});
    }

    // At launch a forced update is shown at once, whatever the engine does,
    // and before any banner; either button ends the application.
    void atLaunchAForcedUpdateShowsTheAlertAtOnceEvenWhileDictating_data()
    {
        QTest::addColumn<EngineState>("engine");
        QTest::addColumn<Choice>("answer");
        QTest::addColumn<QString>("updateUrl");
        QTest::addColumn<QString>("opened");
        const QString download = QStringLiteral("https://downloads.example.test/velmora-3.0.0");
        QTest::newRow("recording, download")
            << EngineState(EngineState::recording) << Choice::downloadUpdate << download << download;
        QTest::newRow("transcribing, quit")
            << EngineState(EngineState::transcribing) << Choice::quit << download << "";
        QTest::newRow("idle, plain http opens the web site")
            << EngineState(EngineState::idle) << Choice::downloadUpdate
            << "http://downloads.example.test/velmora" << website;
        QTest::newRow("not a web address opens the web site")
            << EngineState(EngineState::idle) << Choice::downloadUpdate << "file:///etc/passwd" << website;
        QTest::newRow("upper-case scheme opens the web site")
            << EngineState(EngineState::idle) << Choice::downloadUpdate << "HTTPS://downloads.example.test"
            << website;
        QTest::newRow("no host opens the web site")
            << EngineState(EngineState::idle) << Choice::downloadUpdate << "https://" << website;
        QTest::newRow("does not parse opens the web site")
            << EngineState(EngineState::idle) << Choice::downloadUpdate << "https://exa mple.test/%zz"
            << website;
    }

    void atLaunchAForcedUpdateShowsTheAlertAtOnceEvenWhileDictating()
    {
        QFETCH(EngineState, engine);
        QFETCH(Choice, answer);
        QFETCH(QString, updateUrl);
        QFETCH(QString, opened);
        QJsonObject reply = forcedReply(updateUrl);
        reply.insert(QStringLiteral("forceDate"),
                     QDateTime::currentDateTimeUtc().addDays(5).toString(Qt::ISODate));
        m_server->setReply(checkPath, ScriptedReply::json(200, reply));
        Fixture f(*m_server);
        f.engine.setState(engine);
        f.answer = answer;
        LogCapture log;
        f.launched();
        QCOMPARE(f.alerts.size(), 1);
        QCOMPARE(f.alerts.first().message, QStringLiteral("Update Required"));
        QCOMPARE(f.alerts.first().informativeText, informative);
        QCOMPARE(f.terminated, 1);
        QCOMPARE(f.browser.opened(), opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
        QVERIFY(f.banners.isEmpty());
        QVERIFY(!log.contains(QStringLiteral("deferring"), QStringLiteral("app")));
        QCOMPARE(f.state.info().forceUpdate, true);
        QCOMPARE(f.state.info().updateAvailable, true);
    }

    // Later, a forced update waits for the engine: deferred while it records,
    // then on its return to idle the warning, 30 seconds, and the alert.
    void aPeriodicForcedUpdateWaitsForTheEngineToBeIdle()
    {
        FakeNotificationServer notificationServer;
        QVERIFY(notificationServer.isRunning());
        LogCapture log;
        Fixture f(*m_server);
        f.requiredUpdateFoundWhile(EngineState::recording);
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("app"),
                        QStringLiteral("Force update detected but engine is busy (recording) — deferring")));
        QVERIFY(f.checker->hasForceRetryTimer());
        QCOMPARE(f.checker->pendingUpdateUrl(),
                 QStringLiteral("https://downloads.example.test/velmora-3.0.0"));
        QCOMPARE(f.checker->pendingLatestVersion(), QStringLiteral("3.0.0"));

        // Still recording when the retry comes round, then transcribing: nothing yet.
        f.clock.advance(UpdateChecker::forceRetryInterval);
        f.engine.setState(EngineState::transcribing);
        QTest::qWait(0);
        QVERIFY(f.checker->pendingForceUpdate());
        QCOMPARE(notificationServer.calls().size(), 0);

        f.engine.setState(EngineState::idle);
        QVERIFY(notificationServer.waitForCalls(1));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("app"),
                        QStringLiteral("Engine idle — firing deferred force update modal")));
        QVERIFY(!f.checker->pendingForceUpdate());
        QVERIFY(!f.checker->hasForceRetryTimer());
        const FakeNotificationServer::Call warning = notificationServer.calls().first();
        QCOMPARE(warning.identifier(), QStringLiteral("velmora-force-update-warning"));
        QCOMPARE(warning.summary, QStringLiteral("Update Required"));
        QCOMPARE(warning.body,
                 QStringLiteral("Velmora needs to restart for a required update. Save your work."));

        f.clock.advance(29s);
        QTest::qWait(0);
        QVERIFY(f.alerts.isEmpty());
        f.clock.advance(1s);
        QTRY_COMPARE(f.alerts.size(), 1);
        QCOMPARE(f.alerts.first().informativeText, informative);
        QCOMPARE(f.terminated, 1);
        QCOMPARE(f.browser.opened(),
                 QList<QUrl>{QUrl(QStringLiteral("https://downloads.example.test/velmora-3.0.0"))});
    }

    // The engine went busy during the 30 seconds: back to waiting, without a
    // retry timer, until it is idle again; then the warning again (in place of
    // the first) and the alert.
    void aDeferralWhileStillBusyDefersAgain()
    {
        FakeNotificationServer notificationServer;
        QVERIFY(notificationServer.isRunning());
        LogCapture log;
        Fixture f(*m_server);
        f.requiredUpdateFoundWhile(EngineState::recording);

        f.engine.setState(EngineState::idle);
        QVERIFY(notificationServer.waitForCalls(1));
        // The server's answer, which the next warning replaces, has come back.
        QTRY_VERIFY(f.notifications.lastId(UpdateChecker::forceUpdateWarningId) != 0);
        f.engine.setState(EngineState::recording);
        f.clock.advance(UpdateChecker::forceWarningGrace);
        QTRY_VERIFY(
            log.has(QtInfoMsg, QStringLiteral("app"),
                    QStringLiteral("Engine became busy during 30s wait — re-deferring force update")));
        QVERIFY(f.checker->pendingForceUpdate());
        QVERIFY(!f.checker->hasForceRetryTimer());
        QCOMPARE(f.checker->pendingLatestVersion(), QStringLiteral("3.0.0"));
        // No timer: hours pass and nothing happens while it records.
        m_server->setReply(checkPath, ScriptedReply::json(200, QJsonObject{}));
        f.fourHoursPass();
        QTest::qWait(0);
        QVERIFY(f.alerts.isEmpty());
        QCOMPARE(notificationServer.calls().size(), 1);

        f.engine.setState(EngineState::idle);
        QVERIFY(notificationServer.waitForCalls(2));
        QCOMPARE(notificationServer.calls().at(1).replacesId, notificationServer.calls().at(0).id);
        f.clock.advance(UpdateChecker::forceWarningGrace);
        QTRY_COMPARE(f.alerts.size(), 1);
        QCOMPARE(f.terminated, 1);
    }

    // The retry timer fires a waiting update once the engine is no longer
    // recording or transcribing, an error state included (which the idle
    // subscription does not fire on).
    void theRetryTimerFiresOnceTheEngineIsNotBusy()
    {
        FakeNotificationServer notificationServer;
        QVERIFY(notificationServer.isRunning());
        LogCapture log;
        Fixture f(*m_server);
        f.requiredUpdateFoundWhile(EngineState::transcribing);
        QVERIFY(log.contains(
            QStringLiteral("Force update detected but engine is busy (transcribing) — deferring")));

        f.engine.setState(EngineState::failure(QStringLiteral("No speech detected")));
        QTest::qWait(0);
        QVERIFY(f.checker->pendingForceUpdate());
        f.clock.advance(UpdateChecker::forceRetryInterval);
        QVERIFY(notificationServer.waitForCalls(1));
        QVERIFY(!f.checker->pendingForceUpdate());
        QVERIFY(!f.checker->hasForceRetryTimer());
        QVERIFY(!log.contains(QStringLiteral("Engine idle — firing deferred force update modal")));
        f.clock.advance(UpdateChecker::forceWarningGrace);
        QTRY_COMPARE(f.alerts.size(), 1);
    }

    // A later check that finds the engine busy again replaces the timer and
    // the waiting values.
    void aLaterBusyCheckReplacesTheWaitingUpdate()
    {
        Fixture f(*m_server);
        f.requiredUpdateFoundWhile(EngineState::recording);
        const int timers = f.clock.pendingTimers();

        QJsonObject newer = forcedReply(QStringLiteral("https://downloads.example.test/velmora-3.1.0"));
        newer.insert(QStringLiteral("latestVersion"), QStringLiteral("3.1.0"));
        m_server->setReply(checkPath, ScriptedReply::json(200, newer));
        f.fourHoursPass();
        QTRY_COMPARE(f.checker->pendingLatestVersion(), QStringLiteral("3.1.0"));
        QCOMPARE(f.checker->pendingUpdateUrl(),
                 QStringLiteral("https://downloads.example.test/velmora-3.1.0"));
        QCOMPARE(f.clock.pendingTimers(), timers);

        f.engine.setState(EngineState::idle);
        QTRY_VERIFY(!f.checker->pendingForceUpdate());
        f.clock.advance(UpdateChecker::forceWarningGrace);
        QTRY_COMPARE(f.alerts.size(), 1);
        QVERIFY(f.alerts.first().informativeText.startsWith(QStringLiteral("Velmora v3.1.0 is required.")));
    }

    // Refused notifications, or no notification server at all: the 30
    // seconds and the alert happen all the same.
    void withoutNotificationsTheAlertStillFollows_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("refused") << true;
        QTest::newRow("no server") << false;
    }

    void withoutNotificationsTheAlertStillFollows()
    {
        QFETCH(bool, server);
        std::unique_ptr<FakeNotificationServer> notificationServer;
        if (server) {
            notificationServer = std::make_unique<FakeNotificationServer>();
            QVERIFY(notificationServer->isRunning());
            notificationServer->setRefusing(true);
        }
        m_server->setReply(checkPath, ScriptedReply::json(200, QJsonObject{}));
        Fixture f(*m_server);
        f.launched();
        m_server->setReply(checkPath, ScriptedReply::json(200, forcedReply()));
        f.fourHoursPass();
        if (notificationServer)
            QVERIFY(notificationServer->waitForCalls(1));
        // The reply is stored just before the warning and the 30 seconds begin.
        QTRY_VERIFY(f.state.forceUpdate());
        f.clock.advance(UpdateChecker::forceWarningGrace);
        QTRY_COMPARE(f.alerts.size(), 1);
        QCOMPARE(f.terminated, 1);
    }

    // The reminder banner: after the launch check only, for an update that
    // is available, not forced, not snoozed and required in two days or more.
    void theBannerAtLaunch_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<qint64>("forceInSeconds");    // 0: no force date
        QTest::addColumn<qint64>("snoozedSecondsAgo"); // -1: never snoozed
        QTest::addColumn<int>("daysLeft");             // 0: no banner
        const qint64 day = 86400;
        QTest::newRow("three days ahead") << true << 3 * day + 3600 << qint64(-1) << 3;
        QTest::newRow("two days ahead") << true << 2 * day + 3600 << qint64(-1) << 2;
        QTest::newRow("36 hours ahead") << true << 36 * 3600LL << qint64(-1) << 0;
        QTest::newRow("no force date") << true << qint64(0) << qint64(-1) << 0;
        QTest::newRow("snoozed 23 hours ago") << true << 3 * day + 3600 << 23 * 3600LL << 0;
        QTest::newRow("snoozed 25 hours ago") << true << 3 * day + 3600 << 25 * 3600LL << 3;
        QTest::newRow("not available") << false << 3 * day + 3600 << qint64(-1) << 0;
    }

    void theBannerAtLaunch()
    {
        QFETCH(bool, available);
        QFETCH(qint64, forceInSeconds);
        QFETCH(qint64, snoozedSecondsAgo);
        QFETCH(int, daysLeft);
        Fixture f(*m_server);
        QJsonObject reply{{QStringLiteral("updateAvailable"), available},
                          {QStringLiteral("latestVersion"), QStringLiteral("2.4.0")},
                          {QStringLiteral("updateUrl"), QStringLiteral("https://dl.example.test/2.4.0")}};
        if (forceInSeconds)
            reply.insert(QStringLiteral("forceDate"),
                         f.clock.now().addSecs(forceInSeconds).toString(Qt::ISODate));
        m_server->setReply(checkPath, ScriptedReply::json(200, reply));
        if (snoozedSecondsAgo >= 0)
            f.settings->store()->setValue(UpdateState::snoozedAtKey,
                                          f.clock.now().addSecs(-snoozedSecondsAgo));
        f.launched();
        if (!daysLeft) {
            QVERIFY(f.banners.isEmpty());
            return;
        }
        QCOMPARE(f.banners.size(), 1);
        QCOMPARE(f.banners.first().value(QStringLiteral("latestVersion")).toString(),
                 QStringLiteral("2.4.0"));
        QCOMPARE(f.banners.first().value(QStringLiteral("daysLeft")).toInt(), daysLeft);
        QCOMPARE(f.banners.first().value(QStringLiteral("updateUrl")).toString(),
                 QStringLiteral("https://dl.example.test/2.4.0"));

        // Later checks never show it, even with the same reply.
        QSignalSpy finished(f.checker.get(), &UpdateChecker::versionCheckFinished);
        f.fourHoursPass();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(f.banners.size(), 1);
    }

    // "Remind me tomorrow" stores the snooze and closes the banner;
    // "Download Now" only closes it (the view opened the page itself).
    void theBannersActions()
    {
        m_server->setReply(
            checkPath,
            ScriptedReply::json(200, QByteArray(R"({"updateAvailable":true,"latestVersion":"2.4.0",)") +
                                         R"( "forceDate":"2026-01-10T12:00:00Z"})"));
        {
            Fixture f(*m_server);
            f.launched();
            QVERIFY(f.banner);
            const int closesBefore = f.bannerCloses;
            LogCapture log;
            QMetaObject::invokeMethod(f.banner, "snooze");
            QCOMPARE(f.bannerCloses, closesBefore + 1);
            QVERIFY(f.state.isReminderSnoozed());
            QVERIFY(log.has(QtInfoMsg, QStringLiteral("update"),
                            QStringLiteral("Update reminder snoozed for 24 hours")));
        }
        {
            Fixture f(*m_server);
            f.launched();
            QVERIFY(f.banner);
            const int closesBefore = f.bannerCloses;
            QMetaObject::invokeMethod(f.banner, "dismiss");
            QCOMPARE(f.bannerCloses, closesBefore + 1);
            QVERIFY(!f.state.isReminderSnoozed());
        }
    }

    // The alert's modal loop delivers everything: four-hourly checks, the
    // engine's states, the end of a second path's 30 seconds. None of them
    // shows a second alert or sends another request.
    void nothingTheAlertsLoopDeliversStartsAgain()
    {
        FakeNotificationServer notificationServer;
        QVERIFY(notificationServer.isRunning());
        Fixture f(*m_server);
        f.requiredUpdateFoundWhile(EngineState::recording);

        // Two ways to the alert at once: the deferred update goes on 10 s
        // before the next check, which finds it forced and the engine idle.
        f.clock.advance(UpdateChecker::checkInterval - 10s);
        f.engine.setState(EngineState::idle);
        QVERIFY(notificationServer.waitForCalls(1));
        f.clock.advance(10s);
        QVERIFY(notificationServer.waitForCalls(2));

        bool requestedWhileUp = true;
        f.whileAlertIsUp = [&] {
            const int before = m_server->count(checkPath);
            f.engine.setState(EngineState::recording);
            f.engine.setState(EngineState::idle);
            f.clock.advance(UpdateChecker::checkInterval); // the second path's wait ends too
            f.checker->performVersionCheck();
            requestedWhileUp = m_server->waitForRequests(checkPath, before + 1, 500);
        };
        f.clock.advance(20s);
        QTRY_COMPARE(f.alerts.size(), 1);
        QVERIFY(!requestedWhileUp);
        QCOMPARE(f.terminated, 1);
        QVERIFY(f.checker->isEnding());
        QVERIFY(!f.checker->hasForceRetryTimer());
        QCOMPARE(f.clock.pendingTimers(), 1); // only the four-hourly check, which does nothing now
        QCOMPARE(notificationServer.calls().size(), 2);
        QCOMPARE(f.alerts.size(), 1);
    }

    void theReadyNotificationNamesTheHotkey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("Globe (Fn)") << "Globe (Fn)";
        QTest::newRow("Control + Shift") << "Control + Shift";
    }

    void theReadyNotificationNamesTheHotkey()
    {
        QFETCH(QString, key);
        FakeNotificationServer notificationServer;
        QVERIFY(notificationServer.isRunning());
        Fixture f(*m_server);
        f.checker->postReadyNotification(key);
        QVERIFY(notificationServer.waitForCalls(1));
        const FakeNotificationServer::Call ready = notificationServer.calls().first();
        QCOMPARE(ready.identifier(), QStringLiteral("velmora-ready"));
        QCOMPARE(ready.summary, QStringLiteral("Velmora is ready!"));
        QCOMPARE(ready.body,
                 QStringLiteral("Hold ") + key +
                     QStringLiteral(" to start talking. Your words will appear wherever you type."));
    }
};

QTEST_MAIN(TestUpdateChecker)
#include "tst_update_checker.moc"
