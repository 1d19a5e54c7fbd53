// Session restore, getIdToken, the refresh call and its reply rules, the
// refresh timer and sign-out, against a real HTTP server with simulated time.
#include "account/form_encoding.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>

using namespace std::chrono_literals;

namespace {
const QString tokenPath = QStringLiteral("/v1/token");
const QString account = FirebaseAuthManager::keychainAccount;

// An address where nothing listens.
QUrl closedOrigin()
{
    quint16 port = 0;
    {
        TestHttpServer gone;
        port = gone.port();
    }
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}
} // namespace

Q_DECLARE_METATYPE(ScriptedReply)
Q_DECLARE_METATYPE(SecretStatus)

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
        m_server->enqueue(tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-fresh.sig")),
                                                secret(QStringLiteral("refresh-B")), lifetime));
        const QString token = QCoro::waitFor(manager->getIdToken());
        if (token != QStringLiteral("eyJ.id-fresh.sig"))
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
            {FirebaseAuthError::keychainLocked,
             QStringLiteral("Your keyring is locked or unavailable. Please unlock it to use Velmora.")},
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

        m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-new.sig")),
                                                 secret(QStringLiteral("refresh-new"))));
        QString token;
        const auto error = errorOf(*manager, &token);
        if (loggedIn) {
            // Even a restored identity token is refreshed: its lifetime was not kept.
            QCOMPARE(error, std::nullopt);
            QCOMPARE(token, QStringLiteral("eyJ.id-new.sig"));
            QCOMPARE(m_server->count(tokenPath), 1);
            QCOMPARE(m_server->requests(tokenPath).first().body,
                     QByteArray("grant_type=refresh_token&refresh_token=refresh%2Dstored"));
            QCOMPARE(m_store->value(FirebaseAuthManager::refreshTokenService, account),
                     QByteArray("refresh-new"));
            QCOMPARE(m_store->value(FirebaseAuthManager::idTokenService, account),
                     QByteArray("eyJ.id-new.sig"));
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
        m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-third.sig")),
                                                 secret(QStringLiteral("refresh-C"))));
        QString token;
        QCOMPARE(errorOf(*manager, &token), std::nullopt);
        QCOMPARE(token, refreshes ? QStringLiteral("eyJ.id-third.sig") : QStringLiteral("eyJ.id-fresh.sig"));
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
        m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-ok.sig")), refresh));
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
        QTest::addColumn<int>("lifetime");
        QTest::addRow("decimal string") << QJsonValue(QStringLiteral("1800")) << 1800;
        QTest::addRow("signed string") << QJsonValue(QStringLiteral("+900")) << 900;
        QTest::addRow("negative string") << QJsonValue(QStringLiteral("-10")) << -10;
        QTest::addRow("not an integer") << QJsonValue(QStringLiteral("3600s")) << 3600;
        QTest::addRow("fraction") << QJsonValue(QStringLiteral("1.5")) << 3600;
        QTest::addRow("blank around") << QJsonValue(QStringLiteral(" 60")) << 3600;
        QTest::addRow("empty") << QJsonValue(QStringLiteral("")) << 3600;
        QTest::addRow("overflowing") << QJsonValue(QStringLiteral("99999999999999999999")) << 3600;
    }

    void lifetimeFromExpiresIn()
    {
        QFETCH(QJsonValue, expiresIn);
        QFETCH(int, lifetime);
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")));
        auto manager = makeManager();
        m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-fresh.sig")),
                                                 secret(QStringLiteral("refresh-B")), expiresIn));
        const QDateTime before = m_clock->now();
        QCOMPARE(errorOf(*manager), std::nullopt);
        QCOMPARE(manager->tokenExpiry(), before.addSecs(lifetime));
    }

    // Only a refusal of the refresh token (a 4xx) ends the session.
    void refusedRefreshEndsTheSession_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>(
            "logLine"); // the line before "Token refresh failed: %s. Clearing auth state."
        QTest::addRow("400 with body")
            << ScriptedReply::json(400, QByteArray(R"({"error":{"message":"TOKEN_EXPIRED"}})"))
            << R"(Token refresh failed: HTTP 400 - {"error":{"message":"TOKEN_EXPIRED"}})";
        QTest::addRow("401 empty body")
            << ScriptedReply::text(401, "") << "Token refresh failed: HTTP 401 - ";
        QTest::addRow("403 not UTF-8") << ScriptedReply::text(403, QByteArray("\xff\xfe\xfa", 3))
                                       << "Token refresh failed: HTTP 403 - empty";
        QTest::addRow("404") << ScriptedReply::json(404, QByteArray("{}"))
                             << "Token refresh failed: HTTP 404 - {}";
    }

    void refusedRefreshEndsTheSession()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, logLine);
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")),
                     secret(QStringLiteral("id-A")));
        auto manager = makeManager();
        QSignalSpy loggedIn(manager.get(), &FirebaseAuthManager::isLoggedInChanged);
        m_server->setReply(tokenPath, reply);
        QCOMPARE(errorOf(*manager), FirebaseAuthError::sessionExpired);

        const QStringList expected{
            logLine,
            QStringLiteral(
                "Token refresh failed: Session expired. Please sign in again.. Clearing auth state.")};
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
        QCOMPARE(outcome->error, std::nullopt);
        QCOMPARE(outcome->otherError, QStringLiteral("The request timed out."));
        QCOMPARE(m_log->messages(QStringLiteral("auth")),
                 QStringList{"Token refresh failed: The request timed out.. Keeping auth state."});
        QVERIFY(manager->isLoggedIn());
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
        m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-tick.sig")),
                                                 secret(QStringLiteral("refresh-T"))));

        m_clock->advance(3000s); // 600 s left: nothing to send
        QTRY_COMPARE(m_log->count(QStringLiteral("Token refreshed"), QStringLiteral("auth")), 1);
        QCOMPARE(m_server->count(tokenPath), 0);

        m_clock->advance(3000s); // expired: refreshed
        QVERIFY(m_server->waitForRequests(tokenPath, 1));
        QTRY_COMPARE(m_log->count(QStringLiteral("Token refreshed"), QStringLiteral("auth")), 2);
        QCOMPARE(manager->cachedIdToken(), QStringLiteral("eyJ.id-tick.sig"));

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

    // The warm-up, the profile sync and the profile reload all ask at launch:
    // one refresh serves them, so a service that rotates refresh tokens and
    // refuses a reused one never sees the old token twice.
    void concurrentCallersShareOneRefresh_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("error"); // -1: the token; -2: the network error
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("logs");
        QTest::addRow("refreshed") << tokenReply(QStringLiteral("eyJ.id-shared.sig"),
                                                 QStringLiteral("refresh-B"))
                                   << -1 << true << QStringList{};
        QTest::addRow("refused")
            << ScriptedReply::json(400, QByteArray(R"({"error":"TOKEN_EXPIRED"})"))
            << int(FirebaseAuthError::sessionExpired) << false
            << QStringList{
                   R"(Token refresh failed: HTTP 400 - {"error":"TOKEN_EXPIRED"})",
                   "Token refresh failed: Session expired. Please sign in again.. Clearing auth state."};
        QTest::addRow("no reply") << ScriptedReply::never() << -2 << true
                                  << QStringList{
                                         "Token refresh failed: The request timed out.. Keeping auth state."};
    }

    void concurrentCallersShareOneRefresh()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(int, error);
        QFETCH(bool, signedIn);
        QFETCH(QStringList, logs);
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")),
                     secret(QStringLiteral("id-stale")));
        auto manager = makeManager();
        QCoro::waitFor(manager->waitForSessionRestore());
        secret(QStringLiteral("eyJ.id-shared.sig"));
        secret(QStringLiteral("refresh-B"));
        const bool silent = reply.kind == ScriptedReply::Kind::neverAnswer;
        m_server->enqueue(tokenPath, silent ? reply : reply.held());
        QList<std::shared_ptr<TokenOutcome>> callers;
        for (int i = 0; i < 3; ++i)
            callers << startGetIdToken(*manager);
        QVERIFY(m_server->waitForRequests(tokenPath, 1));
        // A caller that comes while the reply is out joins it too.
        callers << startGetIdToken(*manager);
        if (silent)
            m_clock->advance(15s);
        else
            m_server->releaseHeld();
        QTRY_VERIFY(std::all_of(callers.cbegin(), callers.cend(), [](const auto &c) { return c->done; }));

        QCOMPARE(m_server->count(tokenPath), 1);
        for (const auto &caller : std::as_const(callers)) {
            QCOMPARE(caller->token, error == -1 ? QStringLiteral("eyJ.id-shared.sig") : QString());
            QCOMPARE(caller->error,
                     error >= 0 ? std::optional(FirebaseAuthError::Code(error)) : std::nullopt);
            QCOMPARE(caller->otherError.isEmpty(), error != -2);
        }
        QCOMPARE(m_log->messages(QStringLiteral("auth")), logs);
        QCOMPARE(manager->isLoggedIn(), signedIn);
        if (error == -1) {
            QTRY_COMPARE(m_store->value(FirebaseAuthManager::refreshTokenService, account),
                         QByteArray("refresh-B"));
            // Each item saved once.
            int updates = 0;
            for (const auto &call : m_store->calls())
                updates += call.op == FakeSecretStore::Op::update ? 1 : 0;
            QCOMPARE(updates, 2);
        }
        // Once the refresh is over, a stale token is refreshed anew.
        m_clock->advance(3600s);
        m_server->setReply(
            tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-next.sig")), QStringLiteral("refresh-B")));
        QString next;
        QCOMPARE(errorOf(*manager, &next),
                 signedIn ? std::nullopt : std::optional(FirebaseAuthError::notLoggedIn));
        QCOMPARE(m_server->count(tokenPath), signedIn ? 2 : 1);
    }

    // A refresh that gets no reply from the token service (offline, refused,
    // timed out, a connection cut, TLS failing), or a reply that is no
    // refusal of the refresh token (the service busy or down, a redirect, a
    // body that is not the service's answer, tokens no token looks like),
    // says nothing about the session: it and its stored items stay, the
    // caller gets the network error or tokenServiceUnavailable, and the next
    // request tries again.
    void unansweredRefreshKeepsTheSession_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<ScriptedReply>("reply"); // the token service's, for "reply"
        QTest::addColumn<QString>("logLine");     // the line before "... Keeping auth state."
        QTest::addColumn<QString>("cause");       // empty: any text
        QTest::addRow("connection refused")
            << "refused" << ScriptedReply() << QString() << "Connection refused";
        QTest::addRow("connection cut mid-reply")
            << "cut" << ScriptedReply() << QString() << "The network connection was lost.";
        QTest::addRow("TLS handshake fails") << "tls" << ScriptedReply() << QString() << QString();
        QTest::addRow("no answer in 15 s")
            << "silent" << ScriptedReply() << QString() << "The request timed out.";

        const QString busy =
            QStringLiteral("The sign-in service is not available right now. Please try again later.");
        const auto status = [](int code) {
            return QStringLiteral("Token refresh failed: HTTP %1 - {}").arg(code);
        };
        const auto json = [](const char *raw) { return ScriptedReply::json(200, QByteArray(raw)); };
        const QString invalid = QStringLiteral("Token refresh: invalid JSON response");
        for (const int code : {503, 500, 429, 408, 201})
            QTest::addRow("HTTP %d", code)
                << "reply" << ScriptedReply::json(code, QByteArray("{}")) << status(code) << busy;
        for (const int code : {307, 302}) {
            ScriptedReply redirect = ScriptedReply::text(code, "");
            redirect.headers.append(
                qMakePair(QByteArray("Location"), QByteArray("https://elsewhere.example/v1/token")));
            QTest::addRow("redirect %d", code)
                << "reply" << redirect << QStringLiteral("Token refresh failed: HTTP %1 - ").arg(code)
                << busy;
        }
        const QList<QPair<const char *, ScriptedReply>> notTheAnswer{
            {"id_token a number", json(R"({"id_token":5,"refresh_token":"r","expires_in":"3600"})")},
            {"refresh_token null", json(R"({"id_token":"h.p.s","refresh_token":null,"expires_in":"3600"})")},
            {"expires_in missing", json(R"({"id_token":"h.p.s","refresh_token":"r"})")},
            {"expires_in a JSON number", tokenReply(QStringLiteral("h.p.s"), QStringLiteral("r"), 3600)},
            {"truncated JSON", json("{\"id_token\":\"h.p.s\",\"refresh_token\":\"r\",\"expires_in\":\"36")},
            {"array", json(R"(["id_token","refresh_token"])")},
            {"HTML page", ScriptedReply::text(200, "<html>oops</html>")},
            {"huge garbage body", ScriptedReply::text(200, QByteArray(8 * 1024 * 1024, '{'))},
            {"id token with CR LF",
             tokenReply(QStringLiteral("h.p.s\r\nX-Injected: yes"), QStringLiteral("refresh-B"))},
            {"id token of one piece", tokenReply(QStringLiteral("id-plain"), QStringLiteral("refresh-B"))},
            {"refresh token with CR LF",
             tokenReply(QStringLiteral("h.p.s"), QStringLiteral("refresh-B\r\nX-Injected: yes"))},
            {"refresh token with a space", tokenReply(QStringLiteral("h.p.s"), QStringLiteral("refresh B"))},
            {"refresh token empty", tokenReply(QStringLiteral("h.p.s"), QString())},
        };
        for (const auto &[name, reply] : notTheAnswer)
            QTest::addRow("%s", name) << "reply" << reply << invalid << busy;
    }

    void unansweredRefreshKeepsTheSession()
    {
        QFETCH(QString, fault);
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, logLine);
        QFETCH(QString, cause);
        AuthConfig config = configFor(*m_server);
        QTcpServer plainText; // answers a TLS greeting with plain text
        if (fault == QLatin1String("refused")) {
            config.secureTokenHost = closedOrigin();
        } else if (fault == QLatin1String("tls")) {
            QVERIFY(plainText.listen(QHostAddress::LocalHost));
            connect(&plainText, &QTcpServer::newConnection, this, [&plainText] {
                QTcpSocket *socket = plainText.nextPendingConnection();
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
            });
            config.secureTokenHost = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(plainText.serverPort()));
        } else if (fault == QLatin1String("reply")) {
            m_server->enqueue(tokenPath, reply);
        } else {
            m_server->enqueue(tokenPath, fault == QLatin1String("cut")
                                             ? ScriptedReply::dropMidBody(200, QByteArray(100, ' '))
                                             : ScriptedReply::never());
        }
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")),
                     secret(QStringLiteral("id-A")));
        auto manager = m_harness->managerWith(config);
        QSignalSpy loggedIn(manager.get(), &FirebaseAuthManager::isLoggedInChanged);
        QCoro::waitFor(manager->waitForSessionRestore());
        auto outcome = startGetIdToken(*manager);
        if (fault == QLatin1String("silent")) {
            QVERIFY(m_server->waitForRequests(tokenPath, 1));
            m_clock->advance(15s);
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 20000);

        const bool replied = fault == QLatin1String("reply");
        QCOMPARE(outcome->error,
                 replied ? std::optional(FirebaseAuthError::tokenServiceUnavailable) : std::nullopt);
        const QString failure =
            replied ? QString::fromUtf8(FirebaseAuthError(*outcome->error).what()) : outcome->otherError;
        QVERIFY(!failure.isEmpty());
        if (!cause.isEmpty())
            QCOMPARE(failure, cause);
        QStringList expectedLog;
        if (!logLine.isEmpty())
            expectedLog << logLine;
        expectedLog << QStringLiteral("Token refresh failed: %1. Keeping auth state.").arg(failure);
        QCOMPARE(m_log->messages(QStringLiteral("auth")), expectedLog);
        QVERIFY(manager->isLoggedIn());
        QCOMPARE(loggedIn.count(), 0); // no sign-out
        QCOMPARE(manager->uid(), QStringLiteral("uid-1"));
        QCOMPARE(m_store->value(FirebaseAuthManager::refreshTokenService, account), QByteArray("refresh-A"));
        QCOMPARE(m_store->value(FirebaseAuthManager::idTokenService, account), QByteArray("id-A"));
        QCOMPARE(m_store->itemCount(), 3);
        QCOMPARE(manager->cachedIdToken(), QStringLiteral("id-A")); // nothing of a reply is taken

        // The network is back: the next request refreshes with the same token.
        if (fault != QLatin1String("refused") && fault != QLatin1String("tls")) {
            m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-back.sig")),
                                                     secret(QStringLiteral("refresh-back"))));
            QString token;
            QCOMPARE(errorOf(*manager, &token), std::nullopt);
            QCOMPARE(token, QStringLiteral("eyJ.id-back.sig"));
            QCOMPARE(m_server->requests(tokenPath).last().body,
                     QByteArray("grant_type=refresh_token&refresh_token=refresh%2DA"));
        }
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
            refreshSucceeds ? tokenReply(secret(QStringLiteral("eyJ.id-A-late.sig")),
                                         secret(QStringLiteral("refresh-A-late")))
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
        m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-A2.sig")),
                                                 secret(QStringLiteral("refresh-A2"))));
        // A slow keyring: the reply is in and served, its saves wait on the store.
        m_store->hold();
        auto late = startGetIdToken(*manager);
        QTRY_VERIFY(m_store->waitingOperations() > 0);
        QVERIFY(late->done);
        QCOMPARE(late->token, QStringLiteral("eyJ.id-A2.sig"));
        manager->signOut();
        m_store->release();
        QCOMPARE(m_store->itemCount(), 0);
        QCOMPARE(manager->cachedIdToken(), std::nullopt);
        QCOMPARE(errorOf(*manager), FirebaseAuthError::notLoggedIn);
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
        m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-A2.sig")),
                                                 secret(QStringLiteral("refresh-A2"))));
        auto waiting = startGetIdToken(*manager);
        QVERIFY(!manager->isLoggedIn());
        QVERIFY(!waiting->done);
        m_store->release();
        QTRY_VERIFY(waiting->done);
        QCOMPARE(waiting->error, std::nullopt);
        QCOMPARE(waiting->token, QStringLiteral("eyJ.id-A2.sig"));
        QVERIFY(manager->isLoggedIn());
    }

    // A keyring locked after the session was restored (its unlock prompt up
    // and unanswered) holds up no token request: the refresh token is in
    // memory and the new tokens are saved behind the caller's back.
    void tokenRequestsNeverWaitForTheKeyring()
    {
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")));
        auto manager = makeManager();
        QCoro::waitFor(manager->waitForSessionRestore());
        m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-1.sig")),
                                                 secret(QStringLiteral("refresh-B"))));
        m_store->hold();
        QString token;
        QCOMPARE(errorOf(*manager, &token), std::nullopt);
        QCOMPARE(token, QStringLiteral("eyJ.id-1.sig"));
        QVERIFY(m_store->waitingOperations() > 0); // the saves wait for the keyring

        // The rotated refresh token serves the next refresh, saved or not.
        m_clock->advance(3600s);
        m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-2.sig")),
                                                 secret(QStringLiteral("refresh-C"))));
        QCOMPARE(errorOf(*manager, &token), std::nullopt);
        QCOMPARE(token, QStringLiteral("eyJ.id-2.sig"));
        QCOMPARE(m_server->requests(tokenPath).last().body,
                 QByteArray("grant_type=refresh_token&refresh_token=refresh%2DB"));

        m_store->release();
        QTRY_COMPARE(m_store->value(FirebaseAuthManager::refreshTokenService, account),
                     QByteArray("refresh-C"));
        QCOMPARE(m_store->value(FirebaseAuthManager::idTokenService, account), QByteArray("eyJ.id-2.sig"));
    }

    // A keyring that could not be read at launch is not a signed-out user:
    // the token request says the keyring is locked, never "Please sign in".
    void unreadableKeyringIsNoSignedOutUser_data()
    {
        QTest::addColumn<SecretStatus>("status");
        QTest::addRow("locked") << SecretStatus::locked;
        QTest::addRow("unreachable") << SecretStatus::unavailable;
    }

    void unreadableKeyringIsNoSignedOutUser()
    {
        QFETCH(SecretStatus, status);
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")));
        m_store->script(FakeSecretStore::Op::copyMatching, {status});
        auto manager = makeManager();
        QCoro::waitFor(manager->waitForSessionRestore());
        QVERIFY(!manager->isLoggedIn());
        QCOMPARE(errorOf(*manager), FirebaseAuthError::keychainLocked);
        QCOMPARE(FirebaseAuthError(FirebaseAuthError::keychainLocked).errorDescription(),
                 QStringLiteral("Your keyring is locked or unavailable. Please unlock it to use Velmora."));
        QCOMPARE(m_server->count(tokenPath), 0);
        QCOMPARE(m_store->itemCount(), 2);
    }

    void storeFailureDuringRefreshStillServesFromMemory()
    {
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")));
        auto manager = makeManager();
        m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-mem.sig")),
                                                 secret(QStringLiteral("refresh-B"))));
        m_store->script(FakeSecretStore::Op::add, {SecretStatus::locked});
        m_store->script(FakeSecretStore::Op::update, {SecretStatus::notFound, SecretStatus::locked});
        QString token;
        QCOMPARE(errorOf(*manager, &token), std::nullopt);
        QCOMPARE(token, QStringLiteral("eyJ.id-mem.sig"));
        QTRY_COMPARE(
            m_log->messages(QStringLiteral("auth")),
            (QStringList{"Keychain add failed for com.velmora.app.firebase-id-token: -25308",
                         "Keychain update failed for com.velmora.app.firebase-refresh-token: -25308"}));
        QCOMPARE(m_store->value(FirebaseAuthManager::refreshTokenService, account), QByteArray("refresh-A"));
        QCOMPARE(QCoro::waitFor(manager->getIdToken()), QStringLiteral("eyJ.id-mem.sig"));
        QCOMPARE(m_server->count(tokenPath), 1);
    }

    // The saves of a refresh are nobody's request: they never ask to unlock
    // the keyring. Refused by a locked one, the new tokens wait in memory
    // while the stored ones stay, and go in once the store reports a change
    // (the keyring unlocked) or with the next save.
    void refreshSavesNeverAskToUnlock_data()
    {
        QTest::addColumn<bool>("storeChanges"); // or the next refresh saves
        QTest::addRow("the keyring changes") << true;
        QTest::addRow("the next refresh") << false;
    }

    void refreshSavesNeverAskToUnlock()
    {
        QFETCH(bool, storeChanges);
        const QString I = FirebaseAuthManager::idTokenService;
        const QString R = FirebaseAuthManager::refreshTokenService;
        storeSession(*m_store, QStringLiteral("uid-1"), secret(QStringLiteral("refresh-A")),
                     secret(QStringLiteral("id-A")));
        auto manager = makeManager();
        QCoro::waitFor(manager->waitForSessionRestore());
        m_store->clearCalls();
        m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-B.sig")),
                                                 secret(QStringLiteral("refresh-B"))));
        m_store->script(FakeSecretStore::Op::update, {SecretStatus::locked, SecretStatus::locked});
        QString token;
        QCOMPARE(errorOf(*manager, &token), std::nullopt);
        QCOMPARE(token, QStringLiteral("eyJ.id-B.sig"));
        const QStringList refused{QStringLiteral("Keychain update failed for %1: -25308").arg(I),
                                  QStringLiteral("Keychain update failed for %1: -25308").arg(R)};
        QTRY_COMPARE(m_log->messages(QStringLiteral("auth")), refused);
        QCOMPARE(m_store->value(I, account), QByteArray("id-A"));
        QCOMPARE(m_store->value(R, account), QByteArray("refresh-A"));

        QByteArray idNow = "eyJ.id-B.sig";
        QByteArray refreshNow = "refresh-B";
        QStringList logs = refused;
        if (storeChanges) {
            Q_EMIT m_store->collectionsChanged();
            logs << QStringLiteral("Keychain saved %1 once it was unlocked").arg(I)
                 << QStringLiteral("Keychain saved %1 once it was unlocked").arg(R);
        } else {
            m_clock->advance(3600s);
            m_server->setReply(tokenPath, tokenReply(secret(QStringLiteral("eyJ.id-C.sig")),
                                                     secret(QStringLiteral("refresh-C"))));
            QCOMPARE(errorOf(*manager, &token), std::nullopt);
            QCOMPARE(m_server->requests(tokenPath).last().body,
                     QByteArray("grant_type=refresh_token&refresh_token=refresh%2DB"));
            idNow = "eyJ.id-C.sig";
            refreshNow = "refresh-C";
        }
        QTRY_COMPARE(m_store->value(R, account), refreshNow);
        QCOMPARE(m_store->value(I, account), idNow);
        QCOMPARE(m_store->itemCount(), 3);
        QCOMPARE(m_log->messages(QStringLiteral("auth")), logs);
        for (const auto &call : m_store->calls())
            QCOMPARE(call.prompt, UnlockPrompt::never);
    }
};

QTEST_GUILESS_MAIN(TestTokenLifecycle)
#include "tst_token_lifecycle.moc"
