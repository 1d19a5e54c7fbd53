// Linking a GitHub identity: the route, the user's confirmation, the Google
// sign-in first when nobody is signed in, and the backend's link call.
#include "account/auth_state.h"
#include "account/github_link_flow.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString linkPath = QStringLiteral("/v1/auth/link-github");
const QString mePath = QStringLiteral("/v1/auth/me");
const QString syncPath = QStringLiteral("/v1/auth/sync");
const QString timezonePath = QStringLiteral("/v1/auth/timezone");
const QString tokenPath = QStringLiteral("/v1/token");
const QString account = FirebaseAuthManager::keychainAccount;
const QString githubToken = QStringLiteral("gho_16C7e42F292c6912E7710c838347Ae178B4a");

QCoro::Task<bool> answer(bool yes, QStringList *prompts, QString prompt)
{
    prompts->append(prompt);
    co_return yes;
}

ScriptedReply linked(const QJsonObject &reply)
{
    return ScriptedReply::json(200, reply);
}

const QJsonObject linkTokens{{QStringLiteral("idToken"), QStringLiteral("eyJ.linked.sig")},
                             {QStringLiteral("refreshToken"), QStringLiteral("AOE-linked")},
                             {QStringLiteral("uid"), QStringLiteral("uid-1")}};
} // namespace

Q_DECLARE_METATYPE(ScriptedReply)

class TestGitHubLinking : public QObject
{
    Q_OBJECT

    std::unique_ptr<AuthHarness> h;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_defaults;
    std::unique_ptr<FirebaseAuthManager> m_manager;
    std::unique_ptr<AuthState> m_state;
    std::unique_ptr<GitHubLinkFlow> m_flow;
    QStringList m_prompts;
    int m_activations = 0;

    // A flow around a manager that is signed in with a fresh token, or signed out.
    void makeFlow(bool signedIn, bool confirm = true)
    {
        if (signedIn)
            storeSession(h->store, QStringLiteral("uid-1"), QStringLiteral("refresh-1"),
                         QStringLiteral("id-stale"));
        m_manager = h->manager();
        m_state = std::make_unique<AuthState>(*m_manager, m_defaults.get());
        if (signedIn) {
            QVERIFY(h->server.waitForRequests(timezonePath, 1)); // the start-up sync
            h->server.reset();
            setUpReplies();
        }
        m_flow = std::make_unique<GitHubLinkFlow>(*m_manager, *m_state, h->bridge);
        m_flow->setConfirmation(
            [this, confirm](QString prompt) { return answer(confirm, &m_prompts, prompt); });
        m_flow->setActivation([this] { ++m_activations; });
    }

    void setUpReplies()
    {
        h->server.setReply(tokenPath, tokenReply(QStringLiteral("eyJ.id-fresh.sig"), QStringLiteral("refresh-2")));
        h->server.setReply(syncPath, ScriptedReply::json(200, QByteArray("{}")));
        h->server.setReply(timezonePath, ScriptedReply::json(200, QByteArray("{}")));
        h->server.setReply(mePath, ScriptedReply::json(200, QByteArray("{}")));
    }

    QStringList paths() const
    {
        QStringList out;
        for (const auto &r : h->server.requests())
            out << r.path;
        return out;
    }

    // The route, without waiting for it; true once it has ended.
    std::shared_ptr<bool> startRoute(const QString &query)
    {
        auto done = std::make_shared<bool>(false);
        [](GitHubLinkFlow *flow, QUrl url, std::shared_ptr<bool> finished) -> QCoro::Task<> {
            co_await flow->handleLinkRoute(url);
            *finished = true;
        }(m_flow.get(), QUrl(QStringLiteral("velmora://auth/link-github") + query), done);
        return done;
    }

    void route(const QString &query)
    {
        QCoro::waitFor(m_flow->handleLinkRoute(QUrl(QStringLiteral("velmora://auth/link-github") + query)));
    }

private Q_SLOTS:
    void init()
    {
        h = std::make_unique<AuthHarness>();
        m_dir = std::make_unique<QTemporaryDir>();
        m_defaults =
            std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        m_prompts.clear();
        m_activations = 0;
        setUpReplies();
    }

    void cleanup()
    {
        m_flow.reset();
        m_state.reset();
        m_manager.reset();
        m_defaults.reset();
        m_dir.reset();
        h.reset();
    }

    void linksWhenSignedIn()
    {
        makeFlow(true);
        const QString tokenBefore = QCoro::waitFor(m_manager->getIdToken());
        h->server.reset();
        setUpReplies();
        h->server.setReply(linkPath, linked(linkTokens));
        LogCapture log;
        route(QStringLiteral("?githubToken=") + githubToken);

        QCOMPARE(m_prompts, QStringList{GitHubLinkFlow::confirmationPrompt});
        QCOMPARE(paths(), (QStringList{linkPath, mePath}));
        const RecordedRequest link = h->server.requests(linkPath).value(0);
        QCOMPARE(link.method, QByteArray("POST"));
        QCOMPARE(link.header("Authorization"), "Bearer " + tokenBefore.toUtf8());
        QCOMPARE(link.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(link.jsonBody(), (QJsonObject{{QStringLiteral("githubToken"), githubToken}}));

        QCOMPARE(h->store.value(FirebaseAuthManager::idTokenService, account), QByteArray("eyJ.linked.sig"));
        QCOMPARE(h->store.value(FirebaseAuthManager::refreshTokenService, account), QByteArray("AOE-linked"));
        QCOMPARE(m_manager->cachedIdToken(), tokenBefore); // memory keeps the old token until it nears expiry
        QCOMPARE(log.messages(), QStringList{QStringLiteral("GitHub linked + tokens updated")});
        QCOMPARE(log.lines().value(0).category, QStringLiteral("app"));
        QCOMPARE(m_activations, 1);
        QVERIFY(!log.dump().contains(githubToken));
    }

    void declinedSendsNothing()
    {
        makeFlow(true, false);
        LogCapture log;
        route(QStringLiteral("?githubToken=") + githubToken);
        QCOMPARE(m_prompts.size(), 1);
        QVERIFY(h->server.requests().isEmpty());
        QCOMPARE(log.messages(), QStringList{QStringLiteral("GitHub linking declined")});
        QCOMPARE(m_activations, 1);
    }

    void noConfirmationMeansNo()
    {
        makeFlow(false);
        m_flow->setConfirmation({});
        route(QStringLiteral("?githubToken=") + githubToken);
        QVERIFY(h->server.requests().isEmpty());
        QVERIFY(h->browser.opened().isEmpty());
    }

    void routeWithoutTokenOnlyCancels_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addRow("no query") << QString();
        QTest::addRow("other items") << "?token=x";
        QTest::addRow("empty githubToken") << "?githubToken=";
    }

    void routeWithoutTokenOnlyCancels()
    {
        QFETCH(QString, query);
        makeFlow(false);
        auto pending = startSignIn(m_manager->signInWithGitHub());
        QVERIFY(h->bridge.hasPendingAuth());
        route(query);
        QTRY_VERIFY(pending->done);
        QCOMPARE(pending->error, FirebaseAuthError::signInFailed);
        QVERIFY(m_prompts.isEmpty());
        QVERIFY(h->server.requests().isEmpty());
        QCOMPARE(m_activations, 1);
    }

    void rejectedReplies_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("line");
        QJsonObject noUid = linkTokens;
        noUid.remove(QStringLiteral("uid"));
        QTest::addRow("200 without uid") << linked(noUid) << "GitHub linking failed: unknown";
        QTest::addRow("uid a number")
            << linked(QJsonObject{{QStringLiteral("idToken"), QStringLiteral("a.b.c")},
                                  {QStringLiteral("refreshToken"), QStringLiteral("r")},
                                  {QStringLiteral("uid"), 5}})
            << "GitHub linking failed: unknown";
        QTest::addRow("error text") << ScriptedReply::json(400,
                                                           QByteArray(R"({"error":"GitHub token revoked"})"))
                                    << "GitHub linking failed: GitHub token revoked";
        QTest::addRow("error object")
            << ScriptedReply::json(409, QByteArray(R"({"error":{"reason":"ALREADY_LINKED"}})"))
            << R"(GitHub linking failed: {"reason":"ALREADY_LINKED"})";
        QTest::addRow("tokens with a 201") << ScriptedReply::json(201, QJsonDocument(linkTokens).toJson())
                                           << "GitHub linking failed: unknown";
        QTest::addRow("HTML 502") << ScriptedReply::text(502, "<html>bad gateway</html>")
                                  << "GitHub linking failed: unknown";
        QTest::addRow("connection lost") << ScriptedReply::dropMidBody(200, QByteArray(800, ' '))
                                         << "GitHub linking error: The network connection was lost.";
    }

    void rejectedReplies()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, line);
        makeFlow(true);
        QCoro::waitFor(m_manager->getIdToken());
        h->store.clearCalls();
        h->server.setReply(linkPath, reply);
        LogCapture log;
        route(QStringLiteral("?githubToken=") + githubToken);
        QCOMPARE(log.messages(), QStringList{line});
        QCOMPARE(log.lines().value(0).type, QtCriticalMsg);
        QCOMPARE(h->server.count(mePath), 0);
        for (const auto &call : h->store.calls())
            QVERIFY(call.op != FakeSecretStore::Op::add && call.op != FakeSecretStore::Op::update);
        QVERIFY(m_manager->isLoggedIn());
    }

    void tokenRefreshFails()
    {
        makeFlow(true);
        m_manager->invalidateCachedToken();
        h->server.setReply(tokenPath, ScriptedReply::json(400, QByteArray(R"({"error":"TOKEN_EXPIRED"})")));
        LogCapture log;
        route(QStringLiteral("?githubToken=") + githubToken);
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("app"),
                        QStringLiteral("GitHub linking error: Session expired. Please sign in again.")));
        QCOMPARE(h->server.count(linkPath), 0);
    }

    void signedOutSignsInWithGoogleFirst()
    {
        makeFlow(false);
        h->browser.answerWith([this](const QUrl &page) {
            QCOMPARE(page.path(), QStringLiteral("/o/oauth2/v2/auth"));
            h->bridge.handleAuthCallback(QUrl(m_manager->googleRedirectUri() + QStringLiteral("?code=abc")));
        });
        h->server.setReply(
            QStringLiteral("/token"),
            ScriptedReply::json(200, QJsonObject{{QStringLiteral("id_token"), QStringLiteral("g.id.t")}}));
        h->server.setReply(
            QStringLiteral("/v1/accounts:signInWithIdp"),
            ScriptedReply::json(200, QJsonObject{{QStringLiteral("idToken"), QStringLiteral("eyJ.g.sig")},
                                                 {QStringLiteral("refreshToken"), QStringLiteral("AOE-g")},
                                                 {QStringLiteral("localId"), QStringLiteral("uid-g")}}));
        h->server.setReply(linkPath, linked(linkTokens));
        LogCapture log;
        route(QStringLiteral("?githubToken=") + githubToken);
        QCOMPARE(paths(), (QStringList{QStringLiteral("/token"), QStringLiteral("/v1/accounts:signInWithIdp"),
                                       syncPath, mePath, timezonePath, linkPath, mePath}));
        QCOMPARE(h->server.requests(linkPath).value(0).header("Authorization"),
                 QByteArray("Bearer eyJ.g.sig"));
        QCOMPARE(log.messages(QStringLiteral("app")),
                 (QStringList{"Not signed in, need Google sign-in first to link GitHub",
                              "GitHub linked + tokens updated"}));
        QVERIFY(m_manager->isLoggedIn());
    }

    void linkAnsweredAfterSignOutStoresNothing()
    {
        makeFlow(true);
        QCoro::waitFor(m_manager->getIdToken());
        h->server.reset();
        setUpReplies();
        h->server.enqueue(linkPath, linked(linkTokens).held());
        LogCapture log;
        const auto done = startRoute(QStringLiteral("?githubToken=gho_x123456"));
        QVERIFY(h->server.waitForRequests(linkPath, 1));
        m_state->signOut();
        h->server.releaseHeld();
        QTRY_VERIFY(*done);
        // The tokens of the ended session stay out of the keyring.
        QCOMPARE(h->store.itemCount(), 0);
        QVERIFY(!m_manager->isLoggedIn());
        QCOMPARE(log.messages(QStringLiteral("app")), QStringList());
        QCOMPARE(h->server.count(mePath), 0);
    }

    void signedOutAndAbandoned()
    {
        makeFlow(false);
        LogCapture log;
        const auto done = startRoute(QStringLiteral("?githubToken=gho_x123456"));
        QTRY_COMPARE(h->browser.opened().size(), 1);
        h->clock.advance(120s);
        QTRY_VERIFY(*done);
        QCOMPARE(log.messages(QStringLiteral("app")),
                 (QStringList{"Not signed in, need Google sign-in first to link GitHub",
                              "Google sign-in for linking failed: Sign-in failed. Please try again."}));
        QVERIFY(h->server.requests().isEmpty());
        QCOMPARE(m_activations, 1);
    }
};

QTEST_GUILESS_MAIN(TestGitHubLinking)
#include "tst_github_linking.moc"
