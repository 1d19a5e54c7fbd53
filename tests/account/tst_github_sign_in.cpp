// GitHub sign-in through the maker's backend: the authorization URL, the
// callback items and the identity token's format check.
#include "tests/account/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString account = FirebaseAuthManager::keychainAccount;
const QString rejection = QStringLiteral("Invalid token format in GitHub callback — rejecting");
} // namespace

class TestGitHubSignIn : public QObject
{
    Q_OBJECT

    std::unique_ptr<AuthHarness> h;

    std::shared_ptr<SignInOutcome> signInAnswering(FirebaseAuthManager &manager, const QString &query)
    {
        h->browser.answerWith([this, query](const QUrl &) {
            h->bridge.handleAuthCallback(QUrl(QStringLiteral("velmora://auth/github-callback?") + query));
        });
        auto outcome = startSignIn(manager.signInWithGitHub());
        if (!QTest::qWaitFor([&] { return outcome->done; }, 10000))
            qWarning("sign-in did not finish");
        return outcome;
    }

private Q_SLOTS:
    void init() { h = std::make_unique<AuthHarness>(); }
    void cleanup() { h.reset(); }

    void authorizationUrl()
    {
        auto manager = h->manager();
        auto outcome = startSignIn(manager->signInWithGitHub());
        const QString origin = h->server.origin();
        QCOMPARE(h->browser.lastOpened().toString(QUrl::FullyEncoded),
                 origin + "/login/oauth/authorize?client_id=Iv1.0123456789abcdef&redirect_uri=" + origin +
                     "/v1/auth/github/callback&scope=user:email");
        h->bridge.cancelPendingAuth();
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->error, FirebaseAuthError::signInFailed);
    }

    void callbacks_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("rejectionLogged");
        QTest::addColumn<QString>("name");
        const QString base = QStringLiteral("refreshToken=AOE-r1&uid=uid-gh&");
        QTest::addRow("plus in the name")
            << base + "idToken=aa.bb.cc&name=Ada+Lovelace" << true << false << "Ada Lovelace";
        QTest::addRow("encoded plus in the name")
            << base + "idToken=aa.bb.cc&name=Ada%2BLovelace" << true << false << "Ada Lovelace";
        QTest::addRow("encoded space in the name")
            << base + "idToken=aa.bb.cc&name=Zo%C3%AB%20K" << true << false << QStringLiteral("Zoë K");
        QTest::addRow("empty piece between dots") << base + "idToken=aa..bb.cc" << true << false << QString();
        QTest::addRow("duplicated items: the first")
            << base + "idToken=aa.bb.cc&idToken=x&uid=other" << true << false << QString();
        QTest::addRow("over-long token")
            << base + "idToken=" + QString(60000, 'a') + "." + QString(60000, 'b') + ".c" << true << false
            << QString();
        QTest::addRow("four pieces") << base + "idToken=aa.bb.cc.dd" << false << true << QString();
        QTest::addRow("two pieces") << base + "idToken=aa.bb" << false << true << QString();
        QTest::addRow("only dots") << base + "idToken=..." << false << true << QString();
        QTest::addRow("percent garbage") << base + "idToken=%E0%A4%ZZ" << false << true << QString();
        QTest::addRow("no idToken") << base.chopped(1) << false << false << QString();
        QTest::addRow("idToken without value") << base + "idToken=" << false << false << QString();
        QTest::addRow("no uid") << "idToken=aa.bb.cc&refreshToken=AOE-r1" << false << false << QString();
        QTest::addRow("no refreshToken") << "idToken=aa.bb.cc&uid=u" << false << false << QString();
        QTest::addRow("nothing") << QString() << false << false << QString();
    }

    void callbacks()
    {
        QFETCH(QString, query);
        QFETCH(bool, accepted);
        QFETCH(bool, rejectionLogged);
        QFETCH(QString, name);
        auto manager = h->manager();
        manager->setUserEmail(QStringLiteral("old@example.com"));
        h->store.clearCalls();
        LogCapture log;
        const QDateTime start = h->clock.now();
        const auto outcome = signInAnswering(*manager, query);
        QVERIFY(outcome->done);
        if (!accepted) {
            QCOMPARE(outcome->error, FirebaseAuthError::invalidCallback);
            QCOMPARE(log.messages(), rejectionLogged ? QStringList{rejection} : QStringList{});
            QVERIFY(!manager->isLoggedIn());
            QCOMPARE(manager->userEmail(), QStringLiteral("old@example.com"));
            QVERIFY(h->store.calls().isEmpty());
            return;
        }
        QVERIFY(outcome->ok());
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.dump()));
        QVERIFY(manager->isLoggedIn());
        QVERIFY(manager->isRefreshScheduled());
        QCOMPARE(manager->uid(), QStringLiteral("uid-gh"));
        QCOMPARE(manager->tokenExpiry(), start.addSecs(3600));
        QCOMPARE(manager->userEmail(), std::nullopt); // no "email": the old one is cleared
        QCOMPARE(manager->userName(), name.isNull() ? std::nullopt : std::optional<QString>(name));
        QCOMPARE(h->store.value(FirebaseAuthManager::refreshTokenService, account), QByteArray("AOE-r1"));
        QCOMPARE(h->store.value(FirebaseAuthManager::uidService, account), QByteArray("uid-gh"));
        QCOMPARE(h->store.value(FirebaseAuthManager::idTokenService, account),
                 manager->cachedIdToken()->toUtf8());
        QVERIFY(manager->cachedIdToken()->startsWith(QLatin1String("aa")));
    }

    void profileItems()
    {
        auto manager = h->manager();
        const auto outcome = signInAnswering(
            *manager, QStringLiteral("idToken=aa.bb.cc&refreshToken=r-1&uid=u-1&email=ada%40example.com"
                                     "&name=Ada&picture=https%3A%2F%2Fp.example%2Fa.png%3Fs%3D64"));
        QVERIFY(outcome->ok());
        QCOMPARE(manager->userEmail(), QStringLiteral("ada@example.com"));
        QCOMPARE(manager->userName(), QStringLiteral("Ada"));
        QCOMPARE(manager->userPicture(), QStringLiteral("https://p.example/a.png?s=64"));
    }

    void unusableConfiguration()
    {
        AuthConfig config = configFor(h->server);
        config.githubHost = QUrl();
        auto manager = h->managerWith(config);
        auto outcome = startSignIn(manager->signInWithGitHub());
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->error, FirebaseAuthError::invalidConfig);
        QVERIFY(h->browser.opened().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGitHubSignIn)
#include "tst_github_sign_in.moc"
