// Google sign-in: PKCE, the authorization page, the callback, the code
// exchange and the identity service's sign-in, against the test server and a
// browser stand-in.
#include "account/pkce.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <QRegularExpression>
#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString exchangePath = QStringLiteral("/token");
const QString idpPath = QStringLiteral("/v1/accounts:signInWithIdp");
const QString tokenPath = QStringLiteral("/v1/token");
const QString account = FirebaseAuthManager::keychainAccount;
const QString redirect = QStringLiteral(
    "com.googleusercontent.apps.123456789012-abcdefghijklmnopqrstuvwxyz012345:/oauth2callback");

ScriptedReply googleTokens(const QString &idToken = QStringLiteral("google.id.token"))
{
    return ScriptedReply::json(200, QJsonObject{{QStringLiteral("access_token"), QStringLiteral("ya29.x")},
                                                {QStringLiteral("id_token"), idToken},
                                                {QStringLiteral("expires_in"), 3599}});
}

ScriptedReply identityTokens(QJsonObject extra = {}, const QString &without = {})
{
    QJsonObject reply{{QStringLiteral("idToken"), QStringLiteral("eyJ.new-id.sig")},
                      {QStringLiteral("refreshToken"), QStringLiteral("AOE-new-refresh")},
                      {QStringLiteral("localId"), QStringLiteral("uid-google")},
                      {QStringLiteral("expiresIn"), QStringLiteral("3600")}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        reply.insert(it.key(), it.value());
    reply.remove(without);
    return ScriptedReply::json(200, reply);
}
} // namespace

Q_DECLARE_METATYPE(ScriptedReply)

class TestGoogleSignIn : public QObject
{
    Q_OBJECT

    std::unique_ptr<AuthHarness> h;

    // The browser answers the Google page with this query on the redirect URI.
    void answerWith(const QString &query)
    {
        h->browser.answerWith([this, query](const QUrl &) {
            h->bridge.handleAuthCallback(
                QUrl(redirect + (query.isNull() ? QString() : QLatin1Char('?') + query)));
        });
    }

    std::shared_ptr<SignInOutcome> signIn(FirebaseAuthManager &manager)
    {
        auto outcome = startSignIn(manager.signInWithGoogle());
        if (!QTest::qWaitFor([&] { return outcome->done; }, 10000))
            qWarning("sign-in did not finish");
        return outcome;
    }

    // A session from an earlier sign-in, which failed attempts must leave alone.
    std::unique_ptr<FirebaseAuthManager> previouslySignedIn()
    {
        storeSession(h->store, QStringLiteral("uid-old"), QStringLiteral("refresh-old"),
                     QStringLiteral("id-old"));
        return h->manager();
    }

    void verifyUnchanged(const FirebaseAuthManager &manager)
    {
        QVERIFY(manager.isLoggedIn());
        QCOMPARE(manager.uid(), QStringLiteral("uid-old"));
        QCOMPARE(manager.cachedIdToken(), QStringLiteral("id-old"));
        QCOMPARE(manager.userEmail(), std::nullopt);
        QVERIFY(!manager.isRefreshScheduled());
        QCOMPARE(h->store.value(FirebaseAuthManager::uidService, account), QByteArray("uid-old"));
        QCOMPARE(h->store.value(FirebaseAuthManager::refreshTokenService, account),
                 QByteArray("refresh-old"));
        QCOMPARE(h->store.value(FirebaseAuthManager::idTokenService, account), QByteArray("id-old"));
        for (const auto &call : h->store.calls())
            QVERIFY(call.op == FakeSecretStore::Op::copyMatching);
    }

private Q_SLOTS:
    void init() { h = std::make_unique<AuthHarness>(); }
    void cleanup() { h.reset(); }

    void pkce()
    {
        // RFC 7636, appendix B.
        QCOMPARE(makeCodeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        static const QRegularExpression base64Url(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        const QString a = makeCodeVerifier();
        const QString b = makeCodeVerifier();
        QVERIFY2(base64Url.match(a).hasMatch(), qPrintable(a));
        QVERIFY(base64Url.match(makeCodeChallenge(a)).hasMatch());
        QVERIFY(a != b);
    }

    void fullSignIn()
    {
        auto manager = h->manager();
        LogCapture log;
        answerWith(QStringLiteral("code=4%2F0AbCd-e_f&scope=email%20profile%20openid&authuser=0"));
        h->server.setReply(exchangePath, googleTokens());
        h->server.setReply(
            idpPath,
            identityTokens({{QStringLiteral("email"), QStringLiteral("ada@example.com")},
                            {QStringLiteral("displayName"), QStringLiteral("Ada Lovelace")},
                            {QStringLiteral("photoUrl"), QStringLiteral("https://p.example/a.png")}}));
        const QDateTime start = h->clock.now();
        QVERIFY(signIn(*manager)->ok());

        // The authorization page, its items in order.
        const QUrl page = h->browser.lastOpened();
        QCOMPARE(page.path(), QStringLiteral("/o/oauth2/v2/auth"));
        const QString query = page.query(QUrl::FullyEncoded);
        static const QRegularExpression shape(QStringLiteral(
            "^client_id=123456789012-abcdefghijklmnopqrstuvwxyz012345\\.apps\\.googleusercontent\\.com"
            "&redirect_uri=com\\.googleusercontent\\.apps\\.123456789012-abcdefghijklmnopqrstuvwxyz012345"
            ":/oauth2callback&response_type=code&scope=openid%20email%20profile"
            "&code_challenge=([A-Za-z0-9_-]{43})&code_challenge_method=S256$"));
        const auto match = shape.match(query);
        QVERIFY2(match.hasMatch(), qPrintable(query));

        // The exchange: "/" in the code as %2F, the verifier that belongs to the challenge.
        const RecordedRequest exchange = h->server.requests(exchangePath).value(0);
        QCOMPARE(exchange.method, QByteArray("POST"));
        QCOMPARE(exchange.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        static const QRegularExpression body(
            QStringLiteral("^code=4%2F0AbCd%2De%5Ff&client_id=123456789012-abcdefghijklmnopqrstuvwxyz012345"
                           "\\.apps\\.googleusercontent\\.com&redirect_uri=") +
            QRegularExpression::escape(redirect) +
            QStringLiteral("&grant_type=authorization_code&code_verifier=([A-Za-z0-9%]+)$"));
        const auto bodyMatch = body.match(QString::fromUtf8(exchange.body));
        QVERIFY2(bodyMatch.hasMatch(), exchange.body.constData());
        const QString verifier = QUrl::fromPercentEncoding(bodyMatch.captured(1).toLatin1());
        QCOMPARE(verifier.size(), 43);
        QCOMPARE(makeCodeChallenge(verifier), match.captured(1));

        // The identity service's sign-in.
        const RecordedRequest idp = h->server.requests(idpPath).value(0);
        QCOMPARE(idp.rawQuery, QByteArray("key=AIzaTestKey_0123456789-abcdefghijklmnop"));
        QCOMPARE(idp.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(idp.jsonBody(),
                 (QJsonObject{
                     {QStringLiteral("postBody"),
                      QStringLiteral("id_token=google.id.token&providerId=google.com")},
                     {QStringLiteral("requestUri"), QStringLiteral("https://velmora-test.firebaseapp.com")},
                     {QStringLiteral("returnIdpCredential"), true},
                     {QStringLiteral("returnSecureToken"), true}}));

        // Signed in, stored, published, refresh scheduled.
        QVERIFY(manager->isLoggedIn());
        QCOMPARE(manager->uid(), QStringLiteral("uid-google"));
        QCOMPARE(manager->userEmail(), QStringLiteral("ada@example.com"));
        QCOMPARE(manager->userName(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(manager->userPicture(), QStringLiteral("https://p.example/a.png"));
        QCOMPARE(manager->tokenExpiry(), start.addSecs(3600));
        QVERIFY(manager->isRefreshScheduled());
        QCOMPARE(h->store.value(FirebaseAuthManager::idTokenService, account), QByteArray("eyJ.new-id.sig"));
        QCOMPARE(h->store.value(FirebaseAuthManager::refreshTokenService, account),
                 QByteArray("AOE-new-refresh"));
        QCOMPARE(h->store.value(FirebaseAuthManager::uidService, account), QByteArray("uid-google"));
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.dump()));

        // The new token serves from memory for 3,480 s.
        h->server.setReply(tokenPath,
                           tokenReply(QStringLiteral("eyJ.refreshed.sig"), QStringLiteral("AOE-r2")));
        h->clock.advance(3479s);
        QCOMPARE(QCoro::waitFor(manager->getIdToken()), QStringLiteral("eyJ.new-id.sig"));
        QCOMPARE(h->server.count(tokenPath), 0);
        h->clock.advance(1s);
        QCOMPARE(QCoro::waitFor(manager->getIdToken()), QStringLiteral("eyJ.refreshed.sig"));
        QCOMPARE(h->server.requests(tokenPath).value(0).body,
                 QByteArray("grant_type=refresh_token&refresh_token=AOE%2Dnew%2Drefresh"));
    }

    void callbackVariants_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("codeSent"); // empty: no exchange is sent
        QTest::addRow("two codes: the first") << "code=first&code=second" << QByteArray("first");
        QTest::addRow("percent garbage") << "code=%ZZ%" << QByteArray("%25ZZ%25");
        QTest::addRow("plus stays a plus") << "code=a+b" << QByteArray("a%2Bb");
        QTest::addRow("over-long code")
            << "code=" + QString(100000, QLatin1Char('x')) << QByteArray(100000, 'x');
    }

    void callbackVariants()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, codeSent);
        auto manager = h->manager();
        answerWith(query);
        h->server.setReply(exchangePath, googleTokens());
        h->server.setReply(idpPath, identityTokens());
        QVERIFY(signIn(*manager)->ok());
        const QByteArray body = h->server.requests(exchangePath).value(0).body;
        QVERIFY(body.startsWith("code=" + codeSent + "&client_id="));
    }

    void failedAttemptsChangeNothing_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<ScriptedReply>("exchange");
        QTest::addColumn<ScriptedReply>("idp");
        QTest::addColumn<int>("error"); // a FirebaseAuthError code, or -1 for a network error
        const int invalidCallback = FirebaseAuthError::invalidCallback;
        const int signInFailed = FirebaseAuthError::signInFailed;
        const ScriptedReply okExchange = googleTokens();
        const ScriptedReply okIdp = identityTokens();
        QTest::addRow("consent denied") << "error=access_denied" << okExchange << okIdp << invalidCallback;
        QTest::addRow("no query") << QString() << okExchange << okIdp << invalidCallback;
        QTest::addRow("code without value") << "code=&scope=email" << okExchange << okIdp << invalidCallback;
        QTest::addRow("code misspelt") << "Code=abc" << okExchange << okIdp << invalidCallback;
        QTest::addRow("exchange refused")
            << "code=abc" << ScriptedReply::json(400, QByteArray(R"({"error":"invalid_grant"})")) << okIdp
            << signInFailed;
        QTest::addRow("exchange not JSON")
            << "code=abc" << ScriptedReply::text(200, "<html/>") << okIdp << signInFailed;
        QTest::addRow("id_token not a string")
            << "code=abc" << ScriptedReply::json(200, QByteArray(R"({"id_token":42})")) << okIdp
            << signInFailed;
        QTest::addRow("exchange dropped")
            << "code=abc" << ScriptedReply::dropMidBody(200, QByteArray(1000, ' ')) << okIdp << -1;
        QTest::addRow("no refreshToken")
            << "code=abc" << okExchange << identityTokens({}, QStringLiteral("refreshToken")) << signInFailed;
        QTest::addRow("localId a number")
            << "code=abc" << okExchange << identityTokens({{QStringLiteral("localId"), 7}}) << signInFailed;
        QTest::addRow("idp 500") << "code=abc" << okExchange << ScriptedReply::text(500, "down")
                                 << signInFailed;
        QTest::addRow("idp truncated")
            << "code=abc" << okExchange
            << ScriptedReply::json(200, QByteArray("{\"idToken\":\"x\",\"refreshTok")) << signInFailed;
        QTest::addRow("idp huge body")
            << "code=abc" << okExchange << ScriptedReply::text(200, QByteArray(4 * 1024 * 1024, '['))
            << signInFailed;
    }

    void failedAttemptsChangeNothing()
    {
        QFETCH(QString, query);
        QFETCH(ScriptedReply, exchange);
        QFETCH(ScriptedReply, idp);
        QFETCH(int, error);
        auto manager = previouslySignedIn();
        h->store.clearCalls();
        LogCapture log;
        answerWith(query);
        h->server.setReply(exchangePath, exchange);
        h->server.setReply(idpPath, idp);
        const auto outcome = signIn(*manager);
        QVERIFY(outcome->done);
        if (error < 0) {
            QCOMPARE(outcome->networkError, QStringLiteral("The network connection was lost."));
        } else {
            QCOMPARE(outcome->error, FirebaseAuthError::Code(error));
        }
        if (error == FirebaseAuthError::invalidCallback)
            QCOMPARE(h->server.requests().size(), 0);
        verifyUnchanged(*manager);
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.dump()));
    }

    void abandonedInTheBrowser()
    {
        auto manager = previouslySignedIn();
        h->store.clearCalls();
        auto outcome = startSignIn(manager->signInWithGoogle());
        QCOMPARE(h->browser.opened().size(), 1);
        h->clock.advance(120s);
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->error, FirebaseAuthError::signInFailed);
        verifyUnchanged(*manager);
    }

    void missingProfileMembersAreNone()
    {
        auto manager = h->manager();
        manager->setUserName(QStringLiteral("Someone Earlier"));
        answerWith(QStringLiteral("code=abc"));
        h->server.setReply(exchangePath, googleTokens());
        h->server.setReply(idpPath,
                           identityTokens({{QStringLiteral("email"), QStringLiteral("ada@example.com")},
                                           {QStringLiteral("photoUrl"), 12}}));
        QVERIFY(signIn(*manager)->ok());
        QCOMPARE(manager->userEmail(), QStringLiteral("ada@example.com"));
        QCOMPARE(manager->userName(), std::nullopt);
        QCOMPARE(manager->userPicture(), std::nullopt);
    }

    void unusableConfiguration()
    {
        AuthConfig config = configFor(h->server);
        config.googleOAuthHost = QUrl();
        auto manager = h->managerWith(config);
        const auto outcome = signIn(*manager);
        QCOMPARE(outcome->error, FirebaseAuthError::invalidConfig);
        QVERIFY(h->browser.opened().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGoogleSignIn)
#include "tst_google_sign_in.moc"
