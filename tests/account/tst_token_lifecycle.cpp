// Session restore, getIdToken, the refresh call and its reply rules, the
// refresh timer and sign-out, against a real HTTP server with simulated time.
#include "account/form_encoding.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace std::chrono_literals;

namespace {
const QString tokenPath = QStringLiteral("/v1/token");
const QString account = FirebaseAuthManager::keychainAccount;
constexpr int rejected = std::numeric_limits<int>::min();
} // namespace

Q_DECLARE_METATYPE(ScriptedReply)

class TestTokenLifecycle : public QObject
{
    Q_OBJECT

    std::unique_ptr<AuthHarness> m_harness;
    TestHttpServer *m_server = nullptr;
    FakeSecretStore *m_store = nullptr;
    ManualClock *m_clock = nullptr;
    std::unique_ptr<LogCapture> m_log;
    QStringList m_secrets; // every credential a test hands out; none may reach a log line

    std::unique_ptr<FirebaseAuthManager> makeManager() { return m_harness->manager(); }

    QString secret(const QString &value)
    {
        m_secrets.append(value);
        return value;
    }

    // A signed-in manager whose cached token has the given lifetime left.
    std::unique_ptr<FirebaseAuthManager> signedInWithLifetime(const QString &lifetime)
    {
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")),
                     secret(QStringLiteral("id-stale")));
        auto manager = makeManager();
        m_server->enqueue(tokenPath, tokenReply(secret(QStringLiteral("id-fresh")),
                                                secret(QStringLiteral("refresh-B")), lifetime));
        const QString token = QCoro::waitFor(manager->getIdToken());
        if (token != QStringLiteral("id-fresh"))
            qFatal("sign-in refresh returned %s", qPrintable(token));
        m_server->reset();
        return manager;
    }

    std::optional<FirebaseAuthError::Code> errorOf(FirebaseAuthManager &manager, QString *token = nullptr)
    {
        auto outcome = startGetIdToken(manager);
        if (!QTest::qWaitFor([&] { return outcome->done; }, 10000))
            return FirebaseAuthError::Code(-1);
        if (token)
            *token = outcome->token;
        return outcome->error;
    }

private Q_SLOTS:
    void init()
    {
        m_harness = std::make_unique<AuthHarness>();
        m_server = &m_harness->server;
        m_store = &m_harness->store;
        m_clock = &m_harness->clock;
        m_log = std::make_unique<LogCapture>();
        m_secrets.clear();
    }

    void cleanup()
    {
        const QString dump = m_log->dump();
        for (const QString &s : std::as_const(m_secrets))
            QVERIFY2(!dump.contains(s), qPrintable(QStringLiteral("%1 appears in:\n%2").arg(s, dump)));
        m_log.reset();
        m_harness.reset();
    }

    void errorDescriptions()
    {
        const QList<QPair<FirebaseAuthError::Code, QString>> expected = {
            {FirebaseAuthError::notLoggedIn, QStringLiteral("Please sign in to use Velmora")},
            {FirebaseAuthError::sessionExpired, QStringLiteral("Session expired. Please sign in again.")},
            {FirebaseAuthError::signInFailed, QStringLiteral("Sign-in failed. Please try again.")},
            {FirebaseAuthError::invalidCallback, QStringLiteral("Authentication callback failed.")},
            {FirebaseAuthError::invalidConfig, QStringLiteral("Authentication configuration error.")},
            {FirebaseAuthError::syncFailed, QStringLiteral("Failed to sync account. Check your connection.")},
        };
        for (const auto &[code, text] : expected) {
            QCOMPARE(FirebaseAuthError(code).errorDescription(), text);
            QCOMPARE(QString::fromUtf8(FirebaseAuthError(code).what()), text);
        }
        QVERIFY(FirebaseAuthError(FirebaseAuthError::signInFailed) ==
                FirebaseAuthError(FirebaseAuthError::signInFailed));
        QVERIFY(FirebaseAuthError(FirebaseAuthError::signInFailed) !=
                FirebaseAuthError(FirebaseAuthError::syncFailed));
    }

    void formValueEncoding_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("encoded");
        QTest::addRow("hyphen and underscore") << "AOEOulZ-x_y9" << QByteArray("AOEOulZ%2Dx%5Fy9");
        QTest::addRow("url-safe punctuation")
            << "a.b~c/d+e=f&g h" << QByteArray("a%2Eb%7Ec%2Fd%2Be%3Df%26g%20h");
        QTest::addRow("letters, marks, digits stay")
            << QStringLiteral("ée\u0301\u0663Ω") << QString::fromUtf8("ée\u0301\u0663Ω").toUtf8();
        QTest::addRow("emoji is encoded") << QStringLiteral("x🙂") << QByteArray("x%F0%9F%99%82");
        QTest::addRow("percent sign") << "4%2F0" << QByteArray("4%252F0");
        QTest::addRow("empty") << "" << QByteArray();
        QTest::addRow("lone surrogate is sent unencoded")
            << (QStringLiteral("a-") + QChar(0xD800)) << (QStringLiteral("a-") + QChar(0xD800)).toUtf8();
    }

    void formValueEncoding()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, encoded);
        QCOMPARE(percentEncodeFormValue(value), encoded);
    }

    void restoreAtStart_data()
    {
        QTest::addColumn<bool>("hasUid");
        QTest::addColumn<bool>("hasRefresh");
        QTest::addColumn<bool>("hasIdToken");
        QTest::addColumn<bool>("loggedIn");
        QTest::addRow("all three items") << true << true << true << true;
        QTest::addRow("no identity token") << true << true << false << true;
        QTest::addRow("only the uid") << true << false << false << false;
        QTest::addRow("refresh token without uid") << false << true << true << false;
        QTest::addRow("nothing stored") << false << false << false << false;
    }

    void restoreAtStart()
    {
        QFETCH(bool, hasUid);
        QFETCH(bool, hasRefresh);
        QFETCH(bool, hasIdToken);
        QFETCH(bool, loggedIn);
        storeSession(*m_store, hasUid ? QStringLiteral("uid-7") : QString(),
                     hasRefresh ? secret(QStringLiteral("refresh-stored")) : QString(),
                     hasIdToken ? secret(QStringLiteral("id-stored")) : QString());
        auto manager = makeManager();
        QCOMPARE(manager->isLoggedIn(), loggedIn);
        QCOMPARE(manager->uid(), loggedIn ? std::optional<QString>(QStringLiteral("uid-7")) : std::nullopt);
        QCOMPARE(manager->userEmail(), std::nullopt);
        QCOMPARE(manager->userName(), std::nullopt);
        QVERIFY(m_log->lines().isEmpty());

        m_server->setReply(
            tokenPath, tokenReply(secret(QStringLiteral("id-new")), secret(QStringLiteral("refresh-new"))));
        QString token;
        const auto error = errorOf(*manager, &token);
        if (hasRefresh) {
            // Even a restored identity token is refreshed: its lifetime was not kept.
            QCOMPARE(error, std::nullopt);
            QCOMPARE(token, QStringLiteral("id-new"));
            QCOMPARE(m_server->count(tokenPath), 1);
            QCOMPARE(m_server->requests(tokenPath).first().body,
                     QByteArray("grant_type=refresh_token&refresh_token=refresh%2Dstored"));
            QCOMPARE(m_store->value(FirebaseAuthManager::refreshTokenService, account),
                     QByteArray("refresh-new"));
            QCOMPARE(m_store->value(FirebaseAuthManager::idTokenService, account), QByteArray("id-new"));
        } else {
            QCOMPARE(error, FirebaseAuthError::notLoggedIn);
            QCOMPARE(m_server->count(tokenPath), 0);
        }
    }

    void refreshMargin_data()
    {
        QTest::addColumn<int>("secondsLeftMs");
        QTest::addColumn<bool>("refreshes");
        QTest::addRow("121 s left: from memory") << 121000 << false;
        QTest::addRow("120.001 s left: from memory") << 120001 << false;
        QTest::addRow("120 s left: refreshed") << 120000 << true;
        QTest::addRow("expired: refreshed") << -5000 << true;
    }

    void refreshMargin()
    {
        QFETCH(int, secondsLeftMs);
        QFETCH(bool, refreshes);
        auto manager = signedInWithLifetime(QStringLiteral("3600"));
        m_clock->advance(std::chrono::milliseconds(3600 * 1000 - secondsLeftMs));
        m_server->setReply(
            tokenPath, tokenReply(secret(QStringLiteral("id-third")), secret(QStringLiteral("refresh-C"))));
        QString token;
        QCOMPARE(errorOf(*manager, &token), std::nullopt);
        QCOMPARE(token, refreshes ? QStringLiteral("id-third") : QStringLiteral("id-fresh"));
        QCOMPARE(m_server->count(tokenPath), refreshes ? 1 : 0);
        // Serving from memory leaves the token in memory.
        QCOMPARE(QCoro::waitFor(manager->getIdToken()), token);
        QCOMPARE(manager->cachedIdToken(), token);
        if (refreshes) // the rotated refresh token is the one sent
            QCOMPARE(m_server->requests(tokenPath).first().body,
                     QByteArray("grant_type=refresh_token&refresh_token=refresh%2DB"));
    }

    void refreshRequest()
    {
        const QString refresh = secret(QStringLiteral("AOE-ulZ_9x.y~z/é"));
        storeSession(*m_store, QStringLiteral("uid-1"), refresh);
        auto manager = makeManager();
        m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("id-ok")), refresh));
        QCOMPARE(errorOf(*manager), std::nullopt);
        const RecordedRequest r = m_server->requests(tokenPath).first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.rawQuery, QByteArray("key=AIzaTestKey_0123456789-abcdefghijklmnop"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(r.body, QByteArray("grant_type=refresh_token&refresh_token=AOE%2DulZ%5F9x%2Ey%7Ez%2F") +
                             QStringLiteral("é").toUtf8());
    }

    void lifetimeFromExpiresIn_data()
    {
        QTest::addColumn<QJsonValue>("expiresIn");
        QTest::addColumn<int>("lifetime"); // rejected: the reply is refused
        QTest::addRow("decimal string") << QJsonValue(QStringLiteral("1800")) << 1800;
        QTest::addRow("signed string") << QJsonValue(QStringLiteral("+900")) << 900;
        QTest::addRow("negative string") << QJsonValue(QStringLiteral("-10")) << -10;
        QTest::addRow("not an integer") << QJsonValue(QStringLiteral("3600s")) << 3600;
        QTest::addRow("fraction") << QJsonValue(QStringLiteral("1.5")) << 3600;
        QTest::addRow("blank around") << QJsonValue(QStringLiteral(" 60")) << 3600;
        QTest::addRow("empty") << QJsonValue(QStringLiteral("")) << 3600;
        QTest::addRow("overflowing") << QJsonValue(QStringLiteral("99999999999999999999")) << 3600;
        QTest::addRow("JSON number") << QJsonValue(3600) << rejected;
    }

    void lifetimeFromExpiresIn()
    {
        QFETCH(QJsonValue, expiresIn);
        QFETCH(int, lifetime);
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")));
        auto manager = makeManager();
        m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("id-fresh")),
                                                 secret(QStringLiteral("refresh-B")), expiresIn));
        const QDateTime before = m_clock->now();
        const auto error = errorOf(*manager);
        if (lifetime == rejected) {
            QCOMPARE(error, FirebaseAuthError::sessionExpired);
            QVERIFY(m_log->has(QtCriticalMsg, QStringLiteral("auth"),
                               QStringLiteral("Token refresh: invalid JSON response")));
            QVERIFY(!manager->isLoggedIn());
            return;
        }
        QCOMPARE(error, std::nullopt);
        QCOMPARE(manager->tokenExpiry(), before.addSecs(lifetime));
    }

    void rejectedOrBrokenReplies_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>(
            "logLine"); // the line before "Token refresh failed: %s. Clearing auth state."
        QTest::addColumn<QString>("cause");
        const QString expired = QStringLiteral("Session expired. Please sign in again.");
        const QString invalid = QStringLiteral("Token refresh: invalid JSON response");
        const auto json = [](const char *raw) { return ScriptedReply::json(200, QByteArray(raw)); };
        QTest::addRow("400 with body")
            << ScriptedReply::json(400, QByteArray(R"({"error":{"message":"TOKEN_EXPIRED"}})"))
            << R"(Token refresh failed: HTTP 400 - {"error":{"message":"TOKEN_EXPIRED"}})" << expired;
        QTest::addRow("500 empty body")
            << ScriptedReply::text(500, "") << "Token refresh failed: HTTP 500 - " << expired;
        QTest::addRow("403 not UTF-8") << ScriptedReply::text(403, QByteArray("\xff\xfe\xfa", 3))
                                       << "Token refresh failed: HTTP 403 - empty" << expired;
        QTest::addRow("201 is no success")
            << ScriptedReply::json(201, QByteArray("{}")) << "Token refresh failed: HTTP 201 - {}" << expired;
        QTest::addRow("id_token a number")
            << json(R"({"id_token":5,"refresh_token":"r","expires_in":"3600"})") << invalid << expired;
        QTest::addRow("refresh_token null")
            << json(R"({"id_token":"i","refresh_token":null,"expires_in":"3600"})") << invalid << expired;
        QTest::addRow("expires_in missing")
            << json(R"({"id_token":"i","refresh_token":"r"})") << invalid << expired;
        QTest::addRow("truncated JSON")
            << json("{\"id_token\":\"i\",\"refresh_token\":\"r\",\"expires_in\":\"36") << invalid << expired;
        QTest::addRow("array") << json(R"(["id_token","refresh_token"])") << invalid << expired;
        QTest::addRow("HTML page") << ScriptedReply::text(200, "<html>oops</html>") << invalid << expired;
        QTest::addRow("huge garbage body")
            << ScriptedReply::text(200, QByteArray(8 * 1024 * 1024, '{')) << invalid << expired;
        QTest::addRow("connection dropped")
            << ScriptedReply::drop() << QString() << "The network connection was lost.";
        QTest::addRow("dropped mid-body") << ScriptedReply::dropMidBody(200, QByteArray(10000, ' '))
                                          << QString() << "The network connection was lost.";
    }

    void rejectedOrBrokenReplies()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, logLine);
        QFETCH(QString, cause);
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")),
                     secret(QStringLiteral("id-A")));
        auto manager = makeManager();
        QSignalSpy loggedIn(manager.get(), &FirebaseAuthManager::isLoggedInChanged);
        m_server->setReply(tokenPath, reply);
        QCOMPARE(errorOf(*manager), FirebaseAuthError::sessionExpired);

        QStringList expected;
        if (!logLine.isEmpty())
            expected << logLine;
        expected << QStringLiteral("Token refresh failed: %1. Clearing auth state.").arg(cause);
        QCOMPARE(m_log->messages(QStringLiteral("auth")), expected);
        for (const auto &line : m_log->lines())
            QCOMPARE(line.type, QtCriticalMsg);

        // The session is over: flag down, items gone, no token from memory.
        QVERIFY(!manager->isLoggedIn());
        QCOMPARE(loggedIn.count(), 1);
        QCOMPARE(manager->uid(), std::nullopt);
        QCOMPARE(manager->cachedIdToken(), std::nullopt);
        QCOMPARE(m_store->itemCount(), 0);
        QCOMPARE(errorOf(*manager), FirebaseAuthError::notLoggedIn);
    }

    void silentServerTimesOutAfter15Seconds()
    {
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")));
        auto manager = makeManager();
        m_server->setReply(tokenPath, ScriptedReply::never());
        auto outcome = startGetIdToken(*manager);
        QVERIFY(m_server->waitForRequests(tokenPath, 1));
        m_clock->advance(14900ms);
        QTest::qWait(20);
        QVERIFY(!outcome->done);
        m_clock->advance(100ms);
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->error, FirebaseAuthError::sessionExpired);
        QVERIFY(
            m_log->has(QtCriticalMsg, QStringLiteral("auth"),
                       QStringLiteral("Token refresh failed: The request timed out.. Clearing auth state.")));
        QVERIFY(!manager->isLoggedIn());
    }

    void badConfigurationEndsTheSession()
    {
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")));
        AuthConfig config = configFor(*m_server);
        config.secureTokenHost = QUrl();
        auto manager = m_harness->managerWith(config);
        QCOMPARE(errorOf(*manager), FirebaseAuthError::sessionExpired);
        QVERIFY(m_log->has(
            QtCriticalMsg, QStringLiteral("auth"),
            QStringLiteral(
                "Token refresh failed: Authentication configuration error.. Clearing auth state.")));
        QCOMPARE(m_server->requests().size(), 0);
    }

    void rejectedTokenIsNotLogged()
    {
        // A service that echoes the refresh token must not put it in the journal.
        const QString refresh = secret(QStringLiteral("AOEOulZzQ9-echoed_refresh"));
        storeSession(*m_store, QStringLiteral("uid-1"), refresh);
        auto manager = makeManager();
        m_server->setReply(tokenPath,
                           ScriptedReply::text(400, ("invalid refresh token " + refresh).toUtf8()));
        QCOMPARE(errorOf(*manager), FirebaseAuthError::sessionExpired);
        QVERIFY(
            m_log->has(QtCriticalMsg, QStringLiteral("auth"),
                       QStringLiteral("Token refresh failed: HTTP 400 - invalid refresh token <redacted>")));
    }

    void signOutForgetsEverything()
    {
        auto manager = signedInWithLifetime(QStringLiteral("3600"));
        manager->scheduleRefresh();
        QSignalSpy uid(manager.get(), &FirebaseAuthManager::uidChanged);
        manager->signOut();
        QVERIFY(!manager->isLoggedIn());
        QCOMPARE(uid.count(), 1);
        QVERIFY(!manager->isRefreshScheduled());
        QCOMPARE(m_clock->pendingTimers(), 0);
        QCOMPARE(m_store->itemCount(), 0);
        QCOMPARE(errorOf(*manager), FirebaseAuthError::notLoggedIn);
        QCOMPARE(m_server->requests().size(), 0);
        // The deletes run identity token, refresh token, uid, and sign-out logs nothing.
        QStringList deleted;
        for (const auto &call : m_store->calls()) {
            if (call.op == FakeSecretStore::Op::remove)
                deleted << call.query.service;
        }
        QCOMPARE(deleted.mid(deleted.size() - 3),
                 (QStringList{FirebaseAuthManager::idTokenService, FirebaseAuthManager::refreshTokenService,
                              FirebaseAuthManager::uidService}));
        QVERIFY(m_log->messages(QStringLiteral("auth")).isEmpty());
    }

    void refreshTimerTicks()
    {
        auto manager = signedInWithLifetime(QStringLiteral("3600"));
        manager->scheduleRefresh();
        m_server->setReply(
            tokenPath, tokenReply(secret(QStringLiteral("id-tick")), secret(QStringLiteral("refresh-T"))));

        m_clock->advance(3000s); // 600 s left: nothing to send
        QTRY_COMPARE(m_log->count(QStringLiteral("Token refreshed"), QStringLiteral("auth")), 1);
        QCOMPARE(m_server->count(tokenPath), 0);

        m_clock->advance(3000s); // expired: refreshed
        QVERIFY(m_server->waitForRequests(tokenPath, 1));
        QTRY_COMPARE(m_log->count(QStringLiteral("Token refreshed"), QStringLiteral("auth")), 2);
        QCOMPARE(manager->cachedIdToken(), QStringLiteral("id-tick"));

        // Rescheduling replaces the timer rather than adding one.
        manager->scheduleRefresh();
        manager->scheduleRefresh();
        QCOMPARE(m_clock->pendingTimers(), 1);
    }

    void failedTickEndsTheSession()
    {
        auto manager = signedInWithLifetime(QStringLiteral("60"));
        manager->scheduleRefresh();
        m_server->setReply(tokenPath, ScriptedReply::json(400, QByteArray(R"({"error":"INVALID"})")));
        m_clock->advance(3000s);
        QTRY_COMPARE(m_log->count(QStringLiteral("Token refreshed"), QStringLiteral("auth")), 1);
        QVERIFY(!manager->isLoggedIn());
        QVERIFY(!manager->isRefreshScheduled());
        m_clock->advance(3000s);
        QTest::qWait(20);
        QCOMPARE(m_server->count(tokenPath), 1);
    }

    void concurrentCallersEachRefresh()
    {
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")));
        auto manager = makeManager();
        m_server->enqueue(
            tokenPath,
            tokenReply(secret(QStringLiteral("id-one")), secret(QStringLiteral("refresh-1"))).after(50ms));
        m_server->enqueue(
            tokenPath,
            tokenReply(secret(QStringLiteral("id-two")), secret(QStringLiteral("refresh-2"))).after(150ms));
        auto first = startGetIdToken(*manager);
        auto second = startGetIdToken(*manager);
        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(m_server->count(tokenPath), 2);
        QCOMPARE(first->token, QStringLiteral("id-one"));
        QCOMPARE(second->token, QStringLiteral("id-two"));
        // The later reply wins, in memory and in the store.
        QCOMPARE(manager->cachedIdToken(), QStringLiteral("id-two"));
        QCOMPARE(m_store->value(FirebaseAuthManager::refreshTokenService, account), QByteArray("refresh-2"));
    }

    void lateRefreshIsDropped_data()
    {
        QTest::addColumn<bool>("refreshSucceeds");
        QTest::addColumn<bool>("nextUser"); // someone signs in before the reply lands
        QTest::addRow("after sign-out") << true << false;
        QTest::addRow("after another sign-in") << true << true;
        QTest::addRow("failed, after another sign-in") << false << true;
    }

    void lateRefreshIsDropped()
    {
        QFETCH(bool, refreshSucceeds);
        QFETCH(bool, nextUser);
        storeSession(*m_store, QStringLiteral("uid-A"), secret(QStringLiteral("refresh-A")),
                     secret(QStringLiteral("id-A-stale")));
        auto manager = makeManager();
        const ScriptedReply reply =
            refreshSucceeds
                ? tokenReply(secret(QStringLiteral("id-A-late")), secret(QStringLiteral("refresh-A-late")))
                : ScriptedReply::json(400, QByteArray(R"({"error":"TOKEN_EXPIRED"})"));
        m_server->enqueue(tokenPath, reply.held());
        auto late = startGetIdToken(*manager);
        QVERIFY(m_server->waitForRequests(tokenPath, 1));

        manager->signOut();
        if (nextUser) {
            auto signIn = startGitHubSignIn(*m_harness, *manager, QStringLiteral("uid-B"),
                                            secret(QStringLiteral("eyJ.id-B.sig")),
                                            secret(QStringLiteral("refresh-B")));
            QTRY_VERIFY(signIn->done);
            QVERIFY(signIn->ok());
        }
        m_server->releaseHeld();
        QTRY_VERIFY(late->done);

        // The caller gets the current session's answer; nothing of A is kept.
        if (nextUser) {
            QCOMPARE(late->error, std::nullopt);
            QCOMPARE(late->token, QStringLiteral("eyJ.id-B.sig"));
            QVERIFY(manager->isLoggedIn());
            QCOMPARE(manager->uid(), QStringLiteral("uid-B"));
            QCOMPARE(manager->cachedIdToken(), QStringLiteral("eyJ.id-B.sig"));
            QCOMPARE(m_store->value(FirebaseAuthManager::idTokenService, account),
                     QByteArray("eyJ.id-B.sig"));
            QCOMPARE(m_store->value(FirebaseAuthManager::refreshTokenService, account),
                     QByteArray("refresh-B"));
            QCOMPARE(m_store->value(FirebaseAuthManager::uidService, account), QByteArray("uid-B"));
        } else {
            QCOMPARE(late->error, FirebaseAuthError::notLoggedIn);
            QVERIFY(!manager->isLoggedIn());
            QCOMPARE(manager->cachedIdToken(), std::nullopt);
            QCOMPARE(m_store->itemCount(), 0);
        }
        // Neither a second sign-out nor its line: the session it would end is gone already.
        QCOMPARE(m_log->messages(QStringLiteral("auth")), QStringList());
        QCOMPARE(m_server->count(tokenPath), 1);
    }

    void saveUnderWayWhenSignedOutStops()
    {
        storeSession(*m_store, QStringLiteral("uid-A"), secret(QStringLiteral("refresh-A")));
        auto manager = makeManager();
        m_server->setReply(tokenPath,
                           tokenReply(secret(QStringLiteral("id-A2")), secret(QStringLiteral("refresh-A2"))));
        // A slow keyring: the reply is in, its save waits on the store.
        m_store->hold();
        auto late = startGetIdToken(*manager);
        QTRY_VERIFY(m_store->waitingOperations() > 0);
        manager->signOut();
        m_store->release();
        QTRY_VERIFY(late->done);
        QCOMPARE(late->error, FirebaseAuthError::notLoggedIn);
        QCOMPARE(m_store->itemCount(), 0);
        QCOMPARE(manager->cachedIdToken(), std::nullopt);
    }

    void restoreFinishingAfterASignInIsDropped()
    {
        storeSession(*m_store, QStringLiteral("uid-A"), secret(QStringLiteral("refresh-A")),
                     secret(QStringLiteral("id-A")));
        m_store->hold();
        auto manager = makeManager();
        QVERIFY(!manager->isSessionRestored());
        QSignalSpy restored(manager.get(), &FirebaseAuthManager::sessionRestoredChanged);
        auto signIn =
            startGitHubSignIn(*m_harness, *manager, QStringLiteral("uid-B"),
                              secret(QStringLiteral("eyJ.id-B.sig")), secret(QStringLiteral("refresh-B")));
        // The sign-in's first save waits behind the restore's first read.
        QTRY_COMPARE(m_store->waitingOperations(), 2);
        m_store->release();
        QTRY_VERIFY(signIn->done);
        QVERIFY(signIn->ok());
        QCOMPARE(restored.count(), 1);
        QVERIFY(manager->isLoggedIn());
        QCOMPARE(manager->uid(), QStringLiteral("uid-B"));
        QCOMPARE(manager->cachedIdToken(), QStringLiteral("eyJ.id-B.sig"));
        QCOMPARE(QCoro::waitFor(manager->getIdToken()), QStringLiteral("eyJ.id-B.sig"));
    }

    void tokenRequestsWaitForTheRestore()
    {
        storeSession(*m_store, QStringLiteral("uid-A"), secret(QStringLiteral("refresh-A")),
                     secret(QStringLiteral("id-A")));
        m_store->hold();
        auto manager = makeManager();
        m_server->setReply(tokenPath,
                           tokenReply(secret(QStringLiteral("id-A2")), secret(QStringLiteral("refresh-A2"))));
        auto waiting = startGetIdToken(*manager);
        QVERIFY(!manager->isLoggedIn());
        QVERIFY(!waiting->done);
        m_store->release();
        QTRY_VERIFY(waiting->done);
        QCOMPARE(waiting->error, std::nullopt);
        QCOMPARE(waiting->token, QStringLiteral("id-A2"));
        QVERIFY(manager->isLoggedIn());
    }

    void storeFailureDuringRefreshStillServesFromMemory()
    {
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")));
        auto manager = makeManager();
        m_server->setReply(tokenPath,
                           tokenReply(secret(QStringLiteral("id-mem")), secret(QStringLiteral("refresh-B"))));
        m_store->script(FakeSecretStore::Op::add, {SecretStatus::locked, SecretStatus::locked});
        QString token;
        QCOMPARE(errorOf(*manager, &token), std::nullopt);
        QCOMPARE(token, QStringLiteral("id-mem"));
        QVERIFY(
            m_log->has(QtCriticalMsg, QStringLiteral("auth"),
                       QStringLiteral("Keychain add failed for com.velmora.app.firebase-id-token: -25308")));
        QVERIFY(m_log->has(
            QtCriticalMsg, QStringLiteral("auth"),
            QStringLiteral("Keychain add failed for com.velmora.app.firebase-refresh-token: -25308")));
        QCOMPARE(QCoro::waitFor(manager->getIdToken()), QStringLiteral("id-mem"));
        QCOMPARE(m_server->count(tokenPath), 1);
    }
};

QTEST_GUILESS_MAIN(TestTokenLifecycle)
#include "tst_token_lifecycle.moc"
