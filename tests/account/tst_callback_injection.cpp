// Credentials a web page can put into a sign-in or link callback: a value
// holding a character no token, id or code holds (CR LF that would start a
// header of its own, NUL, white space) is refused where it enters, and
// reaches neither the keyring (a gnome-keyring of the test's own) nor the
// service (a real HTTP server on 127.0.0.1).
#include "account/auth_state.h"
#include "account/github_link_flow.h"
#include "platform/secrets/libsecret_store.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_keyring.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The account under which all three token items are stored. storedItems() and stored() look items
// up by this account.
const QString account = FirebaseAuthManager::keychainAccount;
// The keyring services for the id token, refresh token and uid. A saved session gives
// storedItems() == 3, and init leaves 0.
const QStringList tokenServices{FirebaseAuthManager::idTokenService, FirebaseAuthManager::refreshTokenService,
                                FirebaseAuthManager::uidService};
// Expected at critical level both from the sign-in path (category auth) and from the link route
// (category app).
const QString rejection = QStringLiteral("Invalid token format in GitHub callback — rejecting");
// The Google redirect prefix. Each test's query is appended after its '?'.
const QString googleRedirect = QStringLiteral(
    "com.googleusercontent.apps.123456789012-abcdefghijklmnopqrstuvwxyz012345:/oauth2callback?");
const QString linkPath = QStringLiteral("/v1/auth/link-github");

// Confirmation stub for GitHubLinkFlow. It counts each prompt and always agrees, so a count of 0
// shows the flow stopped before asking.
QCoro::Task<bool> agree(int *asked, QString)
{
    ++*asked;
    co_return true;
}

} // namespace

class TestCallbackInjection : public QObject
{
    Q_OBJECT

    // First: it points this process's session bus at the keyring's own.
    PrivateKeyring m_keyring;
    // Members are constructed in declaration order, so this store is created after m_keyring has
    // redirected the session bus.
    LibsecretStore m_store;
    // Recreated in init for each row, so server replies, browser hooks and recorded requests never
    // carry over between rows.
    std::unique_ptr<AuthHarness> h;

    // Counts the items whose service and account attributes match, summed over the three token
    // services.
    int storedItems()
    {
        int count = 0;
        for (const QString &service : tokenServices)
            count += m_keyring.itemCount(
                {{QStringLiteral("service"), service}, {QStringLiteral("account"), account}});
        return count;
    }

    QByteArray stored(const QString &service)
    {
        // Reads one item with UnlockPrompt::never, so a locked keyring cannot block the test on a
        // prompt.
        return QCoro::waitFor(m_store.copyMatching(SecretQuery::item(service, account), UnlockPrompt::never))
            .value;
    }

    // Waits up to 20 s. On expiry it only warns and returns the outcome with done possibly false,
    // so callers still check done or ok().
    std::shared_ptr<SignInOutcome> signIn(QCoro::Task<> task)
    {
        auto outcome = startSignIn(std::move(task));
        if (!QTest::qWaitFor([&] { return outcome->done; }, 20000))
            qWarning("sign-in did not finish");
        return outcome;
    }

    std::shared_ptr<SignInOutcome> signInWithGitHub(FirebaseAuthManager &manager, const QString &query)
    {
        // The query goes into the URL still percent-encoded (e.g. %0D%0A), so the control
        // characters appear only once the receiving flow decodes the parameters.
        h->browser.answerWith([this, query](const QUrl &) {
            h->bridge.handleAuthCallback(QUrl(QStringLiteral("velmora://auth/github-callback?") + query));
        });
        return signIn(manager.signInWithGitHub());
    }

    // Google's token exchange and the identity service's sign-in, well formed.
    void answerGoogleSignIn()
    {
        // Google's code exchange answers with an id_token, which the flow then passes to
        // signInWithIdp. The row data can overwrite either path.
        h->server.setReply(QStringLiteral("/token"),
                           ScriptedReply::json(200, QJsonObject{{"id_token", "google.id.token"}}));
        h->server.setReply(
            QStringLiteral("/v1/accounts:signInWithIdp"),
            ScriptedReply::json(
                200, QJsonObject{{"idToken", "g.i.d"}, {"refreshToken", "AOE-g"}, {"localId", "uid-g"}}));
    }

    // Every header of every request the service received, as "name: value".
    QStringList receivedHeaders() const
    {
        // Each header is flattened as Latin-1 "name: value". The same list serves the bearer check
        // and the search for X-Injected.
        QStringList out;
        for (const RecordedRequest &request : h->server.requests()) {
            for (const auto &[name, value] : request.headers)
                out << QString::fromLatin1(name + ": " + value);
        }
        return out;
    }

private Q_SLOTS:
    // Stops the whole run with the keyring's own error text if the private keyring failed to
    // start.
    void initTestCase() { QVERIFY2(m_keyring.isRunning(), qPrintable(m_keyring.error())); }

    void init()
    {
        // Removes every item of each token service, whatever its account, so each row starts with
        // an empty keyring.
        for (const QString &service : tokenServices)
            QCoro::waitFor(m_store.remove(SecretQuery::serviceWide(service), UnlockPrompt::ask));
        QCOMPARE(storedItems(), 0);
        h = std::make_unique<AuthHarness>();
        // Empty JSON replies let the account calls succeed. These calls still count in
        // server.requests(), which every refused row requires to be empty.
        h->server.setReply(QStringLiteral("/v1/auth/sync"), ScriptedReply::json(200, QByteArray("{}")));
        h->server.setReply(QStringLiteral("/v1/auth/me"), ScriptedReply::json(200, QByteArray("{}")));
    }

    void cleanup() { h.reset(); }

    void gitHubCallback_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("accepted");
        // Only this row is accepted. Each other row spoils one parameter with %0D%0A or %0A, %00,
        // %20, %09, %7F, '+', ':' or the UTF-8 of U+0085 or U+00A0.
        QTest::addRow("well formed") << "idToken=h.p.s&refreshToken=r&uid=u" << true;
        QTest::addRow("id token: CR LF and a header")
            << "idToken=h.p.s%0D%0AX-Injected:%20yes&refreshToken=r&uid=u" << false;
        QTest::addRow("id token: lone LF")
            << "idToken=h.p.s%0AX-Injected:%20yes&refreshToken=r&uid=u" << false;
        QTest::addRow("id token: NUL") << "idToken=h.p.s%00x&refreshToken=r&uid=u" << false;
        QTest::addRow("id token: space") << "idToken=h.p.s%20x&refreshToken=r&uid=u" << false;
        QTest::addRow("id token: plus") << "idToken=h.p.s+x&refreshToken=r&uid=u" << false;
        QTest::addRow("id token: colon") << "idToken=h.p.s:x&refreshToken=r&uid=u" << false;
        QTest::addRow("refresh token: CR LF")
            << "idToken=h.p.s&refreshToken=r%0D%0AX-Injected:%20yes&uid=u" << false;
        QTest::addRow("refresh token: tab") << "idToken=h.p.s&refreshToken=r%09x&uid=u" << false;
        QTest::addRow("refresh token: DEL") << "idToken=h.p.s&refreshToken=r%7F&uid=u" << false;
        QTest::addRow("uid: NUL") << "idToken=h.p.s&refreshToken=r&uid=u%00" << false;
        QTest::addRow("uid: C1 next line") << "idToken=h.p.s&refreshToken=r&uid=u%C2%85x" << false;
        QTest::addRow("uid: no-break space") << "idToken=h.p.s&refreshToken=r&uid=u%C2%A0x" << false;
    }

    void gitHubCallback()
    {
        QFETCH(QString, query);
        QFETCH(bool, accepted);
        // Waits for session restore first, so it has finished before the sign-in begins.
        auto manager = h->manager(&m_store);
        QTRY_VERIFY(manager->isSessionRestored());
        LogCapture log;
        const auto outcome = signInWithGitHub(*manager, query);
        QVERIFY(outcome->done);
        // What the session would send on: the account sync with the token as its bearer.
        auto sync = startSignIn(manager->syncAccount());
        QTRY_VERIFY(sync->done);

        if (accepted) {
            QVERIFY(outcome->ok());
            QCOMPARE(storedItems(), 3);
            QCOMPARE(stored(FirebaseAuthManager::idTokenService), QByteArray("h.p.s"));
            QVERIFY(receivedHeaders().contains(QStringLiteral("Authorization: Bearer h.p.s")));
            return;
        }
        QCOMPARE(outcome->error, FirebaseAuthError::invalidCallback);
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("auth"), rejection));
        QVERIFY(!manager->isLoggedIn());
        QCOMPARE(sync->error, FirebaseAuthError::notLoggedIn);
        QCOMPARE(storedItems(), 0);
        // The failure message lists every received header, so whatever got through is visible.
        QVERIFY2(h->server.requests().isEmpty(), qPrintable(receivedHeaders().join(QLatin1Char('\n'))));
    }

    void googleCallback_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("accepted");
        // %2F stands for '/'. The refused rows add CR LF, NUL, a space, or ESC followed by text to
        // the code.
        QTest::addRow("well formed") << "code=4%2F0AbCd-e_f&scope=email" << true;
        QTest::addRow("CR LF") << "code=4%2F0Ab%0D%0AX-Injected:%20yes" << false;
        QTest::addRow("NUL") << "code=4%2F0Ab%00x" << false;
        QTest::addRow("space") << "code=4%2F0Ab%20x" << false;
        QTest::addRow("escape") << "code=4%2F0Ab%1B%5B201~" << false;
    }

    void googleCallback()
    {
        QFETCH(QString, query);
        QFETCH(bool, accepted);
        answerGoogleSignIn();
        auto manager = h->manager(&m_store);
        QTRY_VERIFY(manager->isSessionRestored());
        h->browser.answerWith(
            [this, query](const QUrl &) { h->bridge.handleAuthCallback(QUrl(googleRedirect + query)); });
        const auto outcome = signIn(manager->signInWithGoogle());

        if (accepted) {
            QVERIFY(outcome->ok());
            // The code is forwarded in the /token form body, still in its encoded form.
            QVERIFY(h->server.requests(QStringLiteral("/token")).value(0).body.startsWith("code=4%2F0AbCd"));
            QCOMPARE(storedItems(), 3);
            return;
        }
        QCOMPARE(outcome->error, FirebaseAuthError::invalidCallback);
        QVERIFY(!manager->isLoggedIn());
        QCOMPARE(storedItems(), 0);
        // A refused code makes no request at all, not even to /token.
        QVERIFY(h->server.requests().isEmpty());
    }

    // The link route's token goes to the service in the link call's body.
    void linkRoute_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("well formed") << "githubToken=gho_16C7e42F292c6912E7710c8383" << true;
        QTest::addRow("CR LF") << "githubToken=gho_1%0D%0AX-Injected:%20yes" << false;
        QTest::addRow("NUL") << "githubToken=gho_1%00x" << false;
        QTest::addRow("space") << "githubToken=gho_1%20x" << false;
        QTest::addRow("C1 control") << "githubToken=gho_1%C2%9Bx" << false;
    }

    void linkRoute()
    {
        QFETCH(QString, query);
        QFETCH(bool, accepted);
        // The link service's reply is scripted up front. Only the accepted row reaches it.
        h->server.setReply(linkPath, ScriptedReply::json(200, QJsonObject{{"idToken", "l.i.d"},
                                                                          {"refreshToken", "AOE-linked"},
                                                                          {"uid", "u"}}));
        // A throwaway ini file holds AuthState's defaults, so rows share no settings.
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        auto manager = h->manager(&m_store);
        AuthState state(*manager, &defaults);
        QTRY_VERIFY(state.isSessionRestored());
        // First signs in with well-formed GitHub tokens, so the refused rows can show that h.p.s
        // and r survive the attempt.
        QVERIFY(signInWithGitHub(*manager, QStringLiteral("idToken=h.p.s&refreshToken=r&uid=u"))->ok());
        GitHubLinkFlow flow(*manager, state, h->bridge);
        int asked = 0;
        flow.setConfirmation([&asked](QString prompt) { return agree(&asked, prompt); });
        LogCapture log;
        // The route's githubToken is checked before any prompt or request.
        QCoro::waitFor(flow.handleLinkRoute(QUrl(QStringLiteral("velmora://auth/link-github?") + query)));

        if (accepted) {
            // When accepted, the prompt is shown once, the token reaches the service unchanged in
            // the JSON body, and the returned id token l.i.d replaces h.p.s.
            QCOMPARE(asked, 1);
            QCOMPARE(h->server.requests(linkPath).value(0).jsonBody().value("githubToken"),
                     QJsonValue(QStringLiteral("gho_16C7e42F292c6912E7710c8383")));
            QCOMPARE(stored(FirebaseAuthManager::idTokenService), QByteArray("l.i.d"));
            return;
        }
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("app"), rejection));
        QCOMPARE(asked, 0);
        QVERIFY(h->server.requests().isEmpty());
        QCOMPARE(stored(FirebaseAuthManager::idTokenService), QByteArray("h.p.s"));
        QCOMPARE(stored(FirebaseAuthManager::refreshTokenService), QByteArray("r"));
    }

    // Tokens in the services' replies pass the same checks before they are
    // used or stored. A refresh reply that fails them is a service that
    // cannot serve now: the session and its stored items stay. A sign-in
    // reply that fails them fails the sign-in; a link reply, the link.
    void serviceReplyTokens_data()
    {
        // Selects the scenario in serviceReplyTokens: refresh through getIdToken, sign-in through
        // Google, or link through linkGitHub.
        QTest::addColumn<QString>("flow"); // refresh, sign-in, link
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("accepted");
        // Appended to a value, this gives "…\r\nX-Injected: yes". The final check searches every
        // received header for X-Injected.
        const QString crlf = QStringLiteral("\r\nX-Injected: yes");
        const auto refresh = [](const QString &id, const QString &refreshToken) {
            return QJsonObject{{"id_token", id}, {"refresh_token", refreshToken}, {"expires_in", "3600"}};
        };
        const QString tokenPath = QStringLiteral("/v1/token");
        QTest::addRow("refresh: well formed")
            << "refresh" << tokenPath << refresh("n.e.w", "AOE-new") << true;
        QTest::addRow("refresh: id token with CR LF")
            << "refresh" << tokenPath << refresh("n.e.w" + crlf, "AOE-new") << false;
        // An id token without the dot-separated pieces of n.e.w is refused as well.
        QTest::addRow("refresh: id token of one piece")
            << "refresh" << tokenPath << refresh("new", "AOE-new") << false;
        QTest::addRow("refresh: refresh token with CR LF")
            << "refresh" << tokenPath << refresh("n.e.w", "AOE-new" + crlf) << false;
        // An empty refresh token is refused too.
        QTest::addRow("refresh: empty refresh token")
            << "refresh" << tokenPath << refresh("n.e.w", "") << false;

        const auto signIn = [](const QString &id, const QString &refreshToken, const QString &uid) {
            return QJsonObject{{"idToken", id}, {"refreshToken", refreshToken}, {"localId", uid}};
        };
        const QString idpPath = QStringLiteral("/v1/accounts:signInWithIdp");
        QTest::addRow("sign-in: well formed")
            << "sign-in" << idpPath << signIn("g.i.d", "AOE-g", "uid-g") << true;
        QTest::addRow("sign-in: id token with CR LF")
            << "sign-in" << idpPath << signIn("g.i.d" + crlf, "AOE-g", "uid-g") << false;
        QTest::addRow("sign-in: refresh token with NUL")
            << "sign-in" << idpPath << signIn("g.i.d", QStringLiteral("AOE-g") + QChar(0), "uid-g") << false;
        QTest::addRow("sign-in: user id with LF")
            << "sign-in" << idpPath << signIn("g.i.d", "AOE-g", "uid-g\nx") << false;
        // A bad id_token in Google's /token reply must stop the flow before signInWithIdp is
        // called; the path check near the end verifies this.
        QTest::addRow("sign-in: Google's id token with CR LF")
            << "sign-in" << QStringLiteral("/token") << QJsonObject{{"id_token", "google.id.token" + crlf}}
            << false;

        const auto link = [](const QString &id, const QString &refreshToken, const QString &uid) {
            return QJsonObject{{"idToken", id}, {"refreshToken", refreshToken}, {"uid", uid}};
        };
        QTest::addRow("link: well formed") << "link" << linkPath << link("l.i.d", "AOE-linked", "u") << true;
        QTest::addRow("link: id token with CR LF")
            << "link" << linkPath << link("l.i.d" + crlf, "AOE-linked", "u") << false;
        QTest::addRow("link: refresh token with a space")
            << "link" << linkPath << link("l.i.d", "AOE linked", "u") << false;
        QTest::addRow("link: uid with CR LF")
            << "link" << linkPath << link("l.i.d", "AOE-linked", "u" + crlf) << false;
    }

    void serviceReplyTokens()
    {
        QFETCH(QString, flow);
        QFETCH(QString, path);
        QFETCH(QJsonObject, reply);
        QFETCH(bool, accepted);
        answerGoogleSignIn();
        // Set after answerGoogleSignIn, so for sign-in rows this reply replaces the well-formed
        // one at the same path.
        h->server.setReply(path, ScriptedReply::json(200, reply));
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        auto manager = h->manager(&m_store);
        AuthState state(*manager, &defaults);
        QTRY_VERIFY(state.isSessionRestored());
        // Refresh and link rows start signed in with h.p.s, r and u. Sign-in rows start signed
        // out.
        if (flow != QLatin1String("sign-in"))
            QVERIFY(signInWithGitHub(*manager, QStringLiteral("idToken=h.p.s&refreshToken=r&uid=u"))->ok());
        LogCapture log;

        if (flow == QLatin1String("refresh")) {
            // One hour on the harness clock makes getIdToken ask /v1/token instead of returning
            // the cached token.
            h->clock.advance(std::chrono::hours(1)); // the token is stale
            auto outcome = startGetIdToken(*manager);
            QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 20000);
            // A refused refresh reply surfaces as tokenServiceUnavailable. The session stays
            // logged in and keeps h.p.s cached.
            QCOMPARE(outcome->error,
                     accepted ? std::nullopt : std::optional(FirebaseAuthError::tokenServiceUnavailable));
            QCOMPARE(outcome->token, accepted ? QStringLiteral("n.e.w") : QString());
            QVERIFY(manager->isLoggedIn());
            if (!accepted)
                QCOMPARE(manager->cachedIdToken(), QStringLiteral("h.p.s"));
        } else if (flow == QLatin1String("sign-in")) {
            h->browser.answerWith([this](const QUrl &) {
                h->bridge.handleAuthCallback(QUrl(googleRedirect + QStringLiteral("code=4%2F0AbCd")));
            });
            const auto outcome = signIn(manager->signInWithGoogle());
            // A refused sign-in reply surfaces as signInFailed and leaves the manager logged out.
            QCOMPARE(outcome->error,
                     accepted ? std::nullopt : std::optional(FirebaseAuthError::signInFailed));
            QCOMPARE(manager->isLoggedIn(), accepted);
        } else {
            GitHubLinkFlow linking(*manager, state, h->bridge);
            int asked = 0;
            linking.setConfirmation([&asked](QString prompt) { return agree(&asked, prompt); });
            // The prompt appears in every link row because the token sent is well formed. Only a
            // refused reply logs the failure, with reason "unknown".
            QCoro::waitFor(linking.linkGitHub(QStringLiteral("gho_16C7e42F292c6912E7710c8383")));
            QCOMPARE(asked, 1);
            QCOMPARE(log.has(QtCriticalMsg, QStringLiteral("app"),
                             QStringLiteral("GitHub linking failed: unknown")),
                     !accepted);
        }

        // A reply that fails the checks leaves the keyring as it was, and no
        // request carries what it held.
        QTRY_COMPARE_WITH_TIMEOUT(storedItems(), flow == QLatin1String("sign-in") && !accepted ? 0 : 3,
                                  20000);
        // When accepted, the stored id token becomes the reply's: id_token for refresh (n.e.w),
        // idToken otherwise. The keyring write may land after the outcome, hence the wait.
        if (accepted) {
            const QString id =
                reply.value(flow == QLatin1String("refresh") ? "id_token" : "idToken").toString();
            QTRY_COMPARE_WITH_TIMEOUT(stored(FirebaseAuthManager::idTokenService), id.toUtf8(), 20000);
        } else if (flow != QLatin1String("sign-in")) {
            QCOMPARE(stored(FirebaseAuthManager::idTokenService), QByteArray("h.p.s"));
            QCOMPARE(stored(FirebaseAuthManager::refreshTokenService), QByteArray("r"));
        }
        // Google's token goes no further than the reply it came in.
        if (path == QLatin1String("/token"))
            QCOMPARE(h->server.count(QStringLiteral("/v1/accounts:signInWithIdp")), 0);
        // No header of any request may contain X-Injected. The failure message lists every
        // received header.
        QVERIFY2(!receivedHeaders().join(QLatin1Char('\n')).contains(QLatin1String("X-Injected")),
                 qPrintable(receivedHeaders().join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestCallbackInjection)
#include "tst_callback_injection.moc"
