// The token items in a real gnome-keyring (the test desktop's Secret Service).
#include "account/auth_state.h"
#include "platform/secrets/libsecret_store.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {
const QString account = FirebaseAuthManager::keychainAccount;

QString secretTool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("secret-tool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}
} // namespace

class TestKeyringStore : public QObject
{
    Q_OBJECT

    LibsecretStore m_store;

    static QString uniqueService()
    {
        return QStringLiteral("com.velmora.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    SecretRead read(const SecretQuery &query)
    {
        return QCoro::waitFor(m_store.copyMatching(query, UnlockPrompt::ask));
    }

    void clearTokenItems()
    {
        for (const QString &s : {FirebaseAuthManager::idTokenService,
                                 FirebaseAuthManager::refreshTokenService, FirebaseAuthManager::uidService})
            QCoro::waitFor(m_store.remove(SecretQuery::serviceWide(s), UnlockPrompt::ask));
    }

    // A manager of the real keyring, once it has read the saved session.
    static std::unique_ptr<FirebaseAuthManager> restoredManager(AuthHarness &harness, SecretStore &store)
    {
        auto manager = harness.manager(&store);
        QSignalSpy restored(manager.get(), &FirebaseAuthManager::sessionRestoredChanged);
        if (!manager->isSessionRestored() && !restored.wait(10000))
            qFatal("the session restore did not finish");
        return manager;
    }

private Q_SLOTS:
    void init() { clearTokenItems(); }
    void cleanupTestCase() { clearTokenItems(); }

    void storeStatuses()
    {
        const QString s = uniqueService();
        const SecretQuery item = SecretQuery::item(s, account);
        QCOMPARE(read(item).status, SecretStatus::notFound);
        QCOMPARE(QCoro::waitFor(m_store.update(item, "x", UnlockPrompt::ask)), SecretStatus::notFound);
        QCOMPARE(QCoro::waitFor(m_store.remove(item, UnlockPrompt::ask)), SecretStatus::notFound);

        QCOMPARE(QCoro::waitFor(m_store.add(item, "first", UnlockPrompt::ask)), SecretStatus::success);
        QCOMPARE(QCoro::waitFor(m_store.add(item, "second", UnlockPrompt::ask)), SecretStatus::duplicate);
        QCOMPARE(read(item).status, SecretStatus::success);
        QCOMPARE(read(item).value, QByteArray("first"));
        QCOMPARE(QCoro::waitFor(m_store.update(item, "third", UnlockPrompt::ask)), SecretStatus::success);
        QCOMPARE(read(item).value, QByteArray("third"));

        // The service-wide query reaches every account; the item query only its own.
        const SecretQuery other = SecretQuery::item(s, QStringLiteral("someone-else"));
        QCOMPARE(QCoro::waitFor(m_store.add(other, "stray", UnlockPrompt::ask)), SecretStatus::success);
        QCOMPARE(QCoro::waitFor(m_store.remove(item, UnlockPrompt::ask)), SecretStatus::success);
        QCOMPARE(read(other).status, SecretStatus::success);
        QCOMPARE(QCoro::waitFor(m_store.add(item, "again", UnlockPrompt::ask)), SecretStatus::success);
        QCOMPARE(QCoro::waitFor(m_store.remove(SecretQuery::serviceWide(s), UnlockPrompt::ask)),
                 SecretStatus::success);
        QCOMPARE(read(item).status, SecretStatus::notFound);
        QCOMPARE(read(other).status, SecretStatus::notFound);
        QCOMPARE(QCoro::waitFor(m_store.remove(SecretQuery::serviceWide(s), UnlockPrompt::ask)),
                 SecretStatus::notFound);
    }

    void tokenItemsThroughTheManager()
    {
        AuthHarness harness;
        LogCapture log;
        auto owned = restoredManager(harness, m_store);
        FirebaseAuthManager &manager = *owned;
        const QString idService = FirebaseAuthManager::idTokenService;

        // A service never written reads nothing and logs nothing.
        QCOMPARE(QCoro::waitFor(manager.readFromKeychain(idService)), std::nullopt);

        QCoro::waitFor(manager.saveToKeychain(idService, QStringLiteral("eyJh.first.sig")));
        QCOMPARE(QCoro::waitFor(manager.readFromKeychain(idService)), QStringLiteral("eyJh.first.sig"));
        QCoro::waitFor(manager.saveToKeychain(idService, QStringLiteral("eyJh.second.sig")));
        QCOMPARE(QCoro::waitFor(manager.readFromKeychain(idService)), QStringLiteral("eyJh.second.sig"));

        // Other programs see the item under the schema's attributes.
        QCOMPARE(secretTool({QStringLiteral("lookup"), QStringLiteral("service"), idService,
                             QStringLiteral("account"), account}),
                 QStringLiteral("eyJh.second.sig"));

        QCoro::waitFor(manager.saveToKeychain(idService, QString()));
        const std::optional<QString> empty = QCoro::waitFor(manager.readFromKeychain(idService));
        QVERIFY(empty.has_value());
        QCOMPARE(*empty, QString());

        const QString text = QStringLiteral("Zoë 漢字 🙂");
        QCoro::waitFor(manager.saveToKeychain(FirebaseAuthManager::uidService, text));
        QCOMPARE(QCoro::waitFor(manager.readFromKeychain(FirebaseAuthManager::uidService)), text);

        QCoro::waitFor(manager.deleteFromKeychain(idService));
        QCOMPARE(QCoro::waitFor(manager.readFromKeychain(idService)), std::nullopt);
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.dump()));
    }

    void sessionSurvivesARestart()
    {
        AuthHarness harness;
        {
            auto first = restoredManager(harness, m_store);
            QVERIFY(!first->isLoggedIn());
            QCoro::waitFor(
                first->saveToKeychain(FirebaseAuthManager::idTokenService, QStringLiteral("id-kept")));
            QCoro::waitFor(first->saveToKeychain(FirebaseAuthManager::refreshTokenService,
                                                 QStringLiteral("refresh-kept")));
            QCoro::waitFor(
                first->saveToKeychain(FirebaseAuthManager::uidService, QStringLiteral("uid-kept")));
        }
        auto second = restoredManager(harness, m_store);
        QVERIFY(second->isLoggedIn());
        QCOMPARE(second->uid(), QStringLiteral("uid-kept"));
        QCOMPARE(second->cachedIdToken(), QStringLiteral("id-kept"));

        second->signOut();
        // The new manager's reads come after the sign-out's removals.
        auto third = restoredManager(harness, m_store);
        QVERIFY(!third->isLoggedIn());
        QCOMPARE(read(SecretQuery::serviceWide(FirebaseAuthManager::refreshTokenService)).status,
                 SecretStatus::notFound);
    }

    // Three callers at once with a stale token (as at launch: the warm-up,
    // the profile sync, the profile reload): one refresh, and its saves land
    // without a single keyring error.
    void concurrentTokenRequestsShareOneRefresh()
    {
        AuthHarness harness;
        {
            auto first = restoredManager(harness, m_store);
            QCoro::waitFor(first->saveToKeychain(FirebaseAuthManager::refreshTokenService,
                                                 QStringLiteral("refresh-old")));
            QCoro::waitFor(first->saveToKeychain(FirebaseAuthManager::uidService, QStringLiteral("uid-1")));
        }
        const QString tokenPath = QStringLiteral("/v1/token");
        harness.server.setReply(tokenPath,
                                tokenReply(QStringLiteral("eyJ.id-new.sig"), QStringLiteral("refresh-new")));
        auto manager = restoredManager(harness, m_store);
        QVERIFY(manager->isLoggedIn());
        LogCapture log;
        QList<std::shared_ptr<TokenOutcome>> callers;
        for (int i = 0; i < 3; ++i)
            callers << startGetIdToken(*manager);
        for (const auto &caller : std::as_const(callers)) {
            QTRY_VERIFY(caller->done);
            QCOMPARE(caller->token, QStringLiteral("eyJ.id-new.sig"));
        }
        QCOMPARE(harness.server.count(tokenPath), 1);
        const auto stored = [this](const QString &service) {
            return read(SecretQuery::item(service, account)).value;
        };
        QTRY_COMPARE(stored(FirebaseAuthManager::refreshTokenService), QByteArray("refresh-new"));
        QTRY_COMPARE(stored(FirebaseAuthManager::idTokenService), QByteArray("eyJ.id-new.sig"));
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.dump()));
    }

    void googleSignInStoresThreeItems()
    {
        AuthHarness harness;
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        auto manager = restoredManager(harness, m_store);
        AuthState state(*manager, &defaults);
        harness.browser.answerWith([&](const QUrl &) {
            harness.bridge.handleAuthCallback(
                QUrl(manager->googleRedirectUri() + QStringLiteral("?code=4%2F0Ab")));
        });
        harness.server.setReply(
            QStringLiteral("/token"),
            ScriptedReply::json(200, QJsonObject{{QStringLiteral("id_token"), QStringLiteral("g.t.k")}}));
        harness.server.setReply(
            QStringLiteral("/v1/accounts:signInWithIdp"),
            ScriptedReply::json(
                200, QJsonObject{{QStringLiteral("idToken"), QStringLiteral("eyJ.kept.sig")},
                                 {QStringLiteral("refreshToken"), QStringLiteral("AOE-kept")},
                                 {QStringLiteral("localId"), QStringLiteral("uid-kept")},
                                 {QStringLiteral("email"), QStringLiteral("ada@example.com")},
                                 {QStringLiteral("displayName"), QStringLiteral("Ada Lovelace")},
                                 {QStringLiteral("photoUrl"), QStringLiteral("https://p.example/a.png")}}));
        QCoro::waitFor(manager->signInWithGoogle());

        const auto stored = [this](const QString &service) {
            return read(SecretQuery::item(service, account)).value;
        };
        QCOMPARE(stored(FirebaseAuthManager::idTokenService), QByteArray("eyJ.kept.sig"));
        QCOMPARE(stored(FirebaseAuthManager::refreshTokenService), QByteArray("AOE-kept"));
        QCOMPARE(stored(FirebaseAuthManager::uidService), QByteArray("uid-kept"));
        QVERIFY(manager->isRefreshScheduled());
        QTRY_VERIFY(state.isLoggedIn());
        QTRY_COMPARE(state.userName(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(state.userEmail(), QStringLiteral("ada@example.com"));
        QCOMPARE(state.userPicture(), QStringLiteral("https://p.example/a.png"));
        QCOMPARE(defaults.value(AuthState::cachedUserNameKey).toString(), QStringLiteral("Ada Lovelace"));

        // A restart finds the session.
        auto restarted = restoredManager(harness, m_store);
        QVERIFY(restarted->isLoggedIn());
        QCOMPARE(restarted->uid(), QStringLiteral("uid-kept"));
    }
};

QTEST_GUILESS_MAIN(TestKeyringStore)
#include "tst_keyring_store.moc"
