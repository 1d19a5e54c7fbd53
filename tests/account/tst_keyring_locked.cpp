// A locked keyring: a gnome-keyring of the test's own whose unlock prompt the
// user dismisses.
#include "account/auth_state.h"
#include "platform/secrets/libsecret_store.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_keyring.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

const QString account = FirebaseAuthManager::keychainAccount;
const QStringList tokenServices{FirebaseAuthManager::idTokenService, FirebaseAuthManager::refreshTokenService,
                                FirebaseAuthManager::uidService};

struct ReadOutcome {
    bool done = false;
    SecretRead read;
};

QCoro::Task<> collectRead(SecretStore *store, SecretQuery query, std::shared_ptr<ReadOutcome> out)
{
    out->read = co_await store->copyMatching(std::move(query), UnlockPrompt::ask);
    out->done = true;
}

} // namespace

class TestKeyringLocked : public QObject
{
    Q_OBJECT

    PrivateKeyring m_keyring;
    LibsecretStore m_store;

    int storedItems(const QString &service)
    {
        return m_keyring.itemCount(
            {{QStringLiteral("service"), service}, {QStringLiteral("account"), account}});
    }

    void storeSession()
    {
        for (const QString &service : tokenServices)
            QCoro::waitFor(m_store.add(SecretQuery::item(service, account), ("stored-" + service).toUtf8(),
                                       UnlockPrompt::ask));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_keyring.isRunning(), qPrintable(m_keyring.error())); }

    void init()
    {
        if (m_keyring.isLocked())
            QVERIFY(m_keyring.unlock());
        QVERIFY(m_keyring.setDefault(QStringLiteral("login")));
        m_keyring.releasePrompts();
        m_keyring.dismissPromptsAfter(std::chrono::milliseconds(0));
        for (const QString &service : tokenServices)
            QCoro::waitFor(m_store.remove(SecretQuery::serviceWide(service), UnlockPrompt::ask));
    }

    // Locked at launch, whether locked while the keyring daemon ran or loaded
    // locked from its file (an automatic login, or a login password that is
    // not the keyring's): the saved session is found, whichever program stored
    // it under the same attributes, the desktop's unlock prompt is asked for
    // once, and a dismissed prompt leaves a user who is signed in as soon as
    // the keyring is unlocked.
    void lockedAtLaunchIsNotASignedOutUser_data()
    {
        QTest::addColumn<QString>("locked");     // "running", or how the daemon started again
        QTest::addColumn<QStringList>("byTool"); // services stored by secret-tool, the rest by Velmora
        const QStringList none;
        QTest::addRow("locked while running") << "running" << none;
        QTest::addRow("another password, stored by Velmora") << "otherPassword" << none;
        QTest::addRow("another password, stored by secret-tool") << "otherPassword" << tokenServices;
        QTest::addRow("no password, stored by Velmora") << "noPassword" << none;
        QTest::addRow("no password, stored by both")
            << "noPassword" << QStringList{FirebaseAuthManager::uidService};
    }

    void lockedAtLaunchIsNotASignedOutUser()
    {
        QFETCH(QString, locked);
        QFETCH(QStringList, byTool);
        for (const QString &service : tokenServices) {
            const QByteArray value = ("stored-" + service).toUtf8();
            if (byTool.contains(service))
                QVERIFY(m_keyring.storeWithSecretTool(
                    {{QStringLiteral("service"), service}, {QStringLiteral("account"), account}}, value));
            else
                QCOMPARE(QCoro::waitFor(
                             m_store.add(SecretQuery::item(service, account), value, UnlockPrompt::ask)),
                         SecretStatus::success);
        }
        if (locked == QLatin1String("running"))
            QVERIFY(m_keyring.lock());
        else
            QVERIFY2(m_keyring.restart(locked == QLatin1String("noPassword")
                                           ? PrivateKeyring::Login::noPassword
                                           : PrivateKeyring::Login::otherPassword),
                     qPrintable(m_keyring.error()));
        QVERIFY(m_keyring.isLocked());
        const int promptsBefore = m_keyring.promptsShown();

        LogCapture log;
        AuthHarness harness;
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        LibsecretStore store;
        auto manager = harness.manager(&store);
        AuthState state(*manager, &defaults);
        QSignalSpy restored(&state, &AuthState::sessionRestoredChanged);
        QVERIFY(restored.wait(20000));

        // The Secret Service was asked to unlock once; the user dismissed it.
        QCOMPARE(m_keyring.promptsShown(), promptsBefore + 1);
        QVERIFY(!manager->isLoggedIn());
        QVERIFY(!state.isLoggedIn());
        QVERIFY(
            log.has(QtCriticalMsg, QStringLiteral("auth"),
                    QStringLiteral("Saved session not restored: keychain locked or unreachable (-25308)")));
        for (const QString &service : tokenServices)
            QCOMPARE(storedItems(service), 1);

        // Asked for a token meanwhile, the answer names the keyring.
        auto token = startGetIdToken(*manager);
        QTRY_VERIFY_WITH_TIMEOUT(token->done, 20000);
        QCOMPARE(token->error, FirebaseAuthError::keychainLocked);

        // Unlocked later, the session comes back without another prompt.
        QSignalSpy signedIn(manager.get(), &FirebaseAuthManager::isLoggedInChanged);
        QVERIFY(m_keyring.unlock());
        QVERIFY(signedIn.wait(20000));
        QVERIFY(manager->isLoggedIn());
        QCOMPARE(manager->uid(), QStringLiteral("stored-") + FirebaseAuthManager::uidService);
        QCOMPARE(manager->cachedIdToken(), QStringLiteral("stored-") + FirebaseAuthManager::idTokenService);
        QTRY_VERIFY(state.isLoggedIn());
        QCOMPARE(m_keyring.promptsShown(), promptsBefore + 1);
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("auth"),
                        QStringLiteral("Saved session restored once the keychain could be read")));
    }

    // Locked after the session was restored: a token request goes on with
    // the session held in memory, and the refresh's saves, which nobody asked
    // for, raise no unlock prompt (it would take the keyboard from the next
    // dictation's paste), whether they would replace a stored item or add
    // one to the locked collection. The stored items stay while the keyring
    // is locked; unlocked by the user, it takes the new tokens, still without
    // a prompt.
    void aRefreshWhileLockedAsksNothing_data()
    {
        QTest::addColumn<bool>("idTokenStored");
        QTest::addColumn<QString>("idTokenRefused"); // the id token's save's line
        const QString I = FirebaseAuthManager::idTokenService;
        QTest::addRow("all three stored")
            << true << QStringLiteral("Keychain update failed for %1: -25308").arg(I);
        QTest::addRow("no identity token stored")
            << false << QStringLiteral("Keychain add failed for %1: -25308").arg(I);
    }

    void aRefreshWhileLockedAsksNothing()
    {
        QFETCH(bool, idTokenStored);
        QFETCH(QString, idTokenRefused);
        const QString I = FirebaseAuthManager::idTokenService;
        const QString R = FirebaseAuthManager::refreshTokenService;
        storeSession();
        if (!idTokenStored)
            QCoro::waitFor(m_store.remove(SecretQuery::item(I, account), UnlockPrompt::ask));
        AuthHarness harness;
        harness.server.setReply(QStringLiteral("/v1/token"), tokenReply(QStringLiteral("eyJ.id-fresh.sig"),
                                                                        QStringLiteral("refresh-fresh")));
        auto manager = harness.manager(&m_store);
        QCoro::waitFor(manager->waitForSessionRestore());
        QVERIFY(manager->isLoggedIn());
        QVERIFY(m_keyring.lock());
        const int promptsBefore = m_keyring.promptsShown();
        LogCapture log;

        auto outcome = startGetIdToken(*manager);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 20000);
        QCOMPARE(outcome->error, std::nullopt);
        QCOMPARE(outcome->token, QStringLiteral("eyJ.id-fresh.sig"));
        // Both saves have had their turn at the keyring, and found it locked.
        const QStringList refused{idTokenRefused,
                                  QStringLiteral("Keychain update failed for %1: -25308").arg(R)};
        QTRY_COMPARE_WITH_TIMEOUT(log.messages(QStringLiteral("auth")), refused, 20000);
        QCOMPARE(m_keyring.promptsShown(), promptsBefore);
        QVERIFY(m_keyring.isLocked());
        QCOMPARE(storedItems(I), idTokenStored ? 1 : 0);
        QCOMPARE(storedItems(R), 1);
        QCOMPARE(storedItems(FirebaseAuthManager::uidService), 1);

        QVERIFY(m_keyring.unlock());
        const QStringList saved{QStringLiteral("Keychain saved %1 once it was unlocked").arg(I),
                                QStringLiteral("Keychain saved %1 once it was unlocked").arg(R)};
        QTRY_COMPARE_WITH_TIMEOUT(log.messages(QStringLiteral("auth")), refused + saved, 20000);
        const auto stored = [this](const QString &service) {
            return QCoro::waitFor(
                       m_store.copyMatching(SecretQuery::item(service, account), UnlockPrompt::never))
                .value;
        };
        QCOMPARE(stored(I), QByteArray("eyJ.id-fresh.sig"));
        QCOMPARE(stored(R), QByteArray("refresh-fresh"));
        QCOMPARE(stored(FirebaseAuthManager::uidService),
                 QByteArray("stored-") + FirebaseAuthManager::uidService.toUtf8());
        for (const QString &service : tokenServices)
            QCOMPARE(storedItems(service), 1);
        QCOMPARE(m_keyring.promptsShown(), promptsBefore);
        QCOMPARE(QCoro::waitFor(manager->getIdToken()), QStringLiteral("eyJ.id-fresh.sig"));
    }

    // A save into a locked default collection fails and leaves the value it
    // was to replace, wherever that is stored: in the locked collection, or
    // in another one (the default collection changed since it was stored),
    // where it is replaced in place.
    void aFailedSaveLeavesTheEarlierValue_data()
    {
        QTest::addColumn<QString>("storedIn");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QStringList>("logs");
        const QString R = FirebaseAuthManager::refreshTokenService;
        QTest::addRow("the locked login collection")
            << "login" << QByteArray("earlier")
            << QStringList{QStringLiteral("Keychain update failed for %1: -25308").arg(R)};
        QTest::addRow("an unlocked collection") << "session" << QByteArray("newer") << QStringList{};
    }

    void aFailedSaveLeavesTheEarlierValue()
    {
        QFETCH(QString, storedIn);
        QFETCH(QByteArray, after);
        QFETCH(QStringList, logs);
        const QString R = FirebaseAuthManager::refreshTokenService;
        QVERIFY(m_keyring.setDefault(storedIn));
        QCOMPARE(QCoro::waitFor(m_store.add(SecretQuery::item(R, account), "earlier", UnlockPrompt::ask)),
                 SecretStatus::success);
        QVERIFY(m_keyring.setDefault(QStringLiteral("login")));
        QVERIFY(m_keyring.lock());
        AuthHarness harness;
        auto manager = harness.manager(&m_store);
        QCoro::waitFor(manager->waitForSessionRestore());
        const int promptsBefore = m_keyring.promptsShown();

        LogCapture log;
        QCoro::waitFor(manager->saveToKeychain(R, QStringLiteral("newer")));
        QCOMPARE(storedItems(R), 1);
        QVERIFY(m_keyring.unlock());
        QCOMPARE(
            QCoro::waitFor(m_store.copyMatching(SecretQuery::item(R, account), UnlockPrompt::never)).value,
            after);
        QCOMPARE(log.messages(QStringLiteral("auth")), logs);
        QCOMPARE(m_keyring.promptsShown(), promptsBefore + (logs.isEmpty() ? 0 : 1));
    }

    // Velmora starting with the keyring locked and its unlock prompt up,
    // nobody answering: a dictation's token request ends within the
    // transcription's own time limit, naming the keyring.
    void aPromptNobodyAnswersAtLaunchHoldsNoTokenRequest()
    {
        storeSession();
        QVERIFY(m_keyring.lock());
        m_keyring.holdPrompts();
        const int promptsBefore = m_keyring.promptsShown();
        AuthHarness harness;
        LibsecretStore store;
        auto manager = harness.manager(&store);
        QTRY_COMPARE_WITH_TIMEOUT(m_keyring.promptsShown(), promptsBefore + 1, 20000);
        auto outcome = startGetIdToken(*manager);
        harness.clock.advance(std::chrono::seconds(29));
        QVERIFY(!outcome->done);
        harness.clock.advance(std::chrono::seconds(1));
        QVERIFY(outcome->done);
        QCOMPARE(outcome->error, FirebaseAuthError::keychainLocked);
        QVERIFY(!manager->isSessionRestored()); // the prompt is still up

        m_keyring.releasePrompts();
        QTRY_VERIFY_WITH_TIMEOUT(manager->isSessionRestored(), 20000);
        QVERIFY(!manager->isLoggedIn());
        for (const QString &service : tokenServices)
            QCOMPARE(storedItems(service), 1);
    }

    void nothingStoredReadsAsSignedOutWithoutAPrompt()
    {
        const int promptsBefore = m_keyring.promptsShown();
        LogCapture log;
        AuthHarness harness;
        LibsecretStore store;
        auto manager = harness.manager(&store);
        QSignalSpy restored(manager.get(), &FirebaseAuthManager::sessionRestoredChanged);
        QVERIFY(restored.wait(20000));
        QVERIFY(!manager->isLoggedIn());
        QCOMPARE(m_keyring.promptsShown(), promptsBefore);
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.dump()));
    }

    void aSaveOrSignOutAsksOnce()
    {
        storeSession();
        AuthHarness harness;
        auto manager = harness.manager(&m_store);
        QCoro::waitFor(manager->waitForSessionRestore());
        QVERIFY(manager->isLoggedIn());
        QVERIFY(m_keyring.lock());
        int prompts = m_keyring.promptsShown();
        LogCapture log;
        const QString R = FirebaseAuthManager::refreshTokenService;
        QCoro::waitFor(manager->saveToKeychain(R, QStringLiteral("refresh-new")));
        QCOMPARE(m_keyring.promptsShown(), prompts + 1);
        QCOMPARE(log.messages(QStringLiteral("auth")),
                 QStringList{QStringLiteral("Keychain update failed for %1: -25308").arg(R)});

        prompts = m_keyring.promptsShown();
        manager->signOut();
        QCoro::waitFor(m_store.copyMatching(SecretQuery::item(R, account), UnlockPrompt::never));
        QCOMPARE(m_keyring.promptsShown(), prompts + 1);
        for (const QString &service : tokenServices)
            QCOMPARE(storedItems(service), 1);
    }

    void anUnansweredPromptLeavesTheEventLoopRunning()
    {
        storeSession();
        QVERIFY(m_keyring.lock());
        m_keyring.holdPrompts();
        const int promptsBefore = m_keyring.promptsShown();
        auto outcome = std::make_shared<ReadOutcome>();
        collectRead(&m_store, SecretQuery::item(FirebaseAuthManager::uidService, account), outcome);
        QVERIFY(!outcome->done);
        // The prompt is up, and this thread still runs its events.
        QTRY_COMPARE_WITH_TIMEOUT(m_keyring.promptsShown(), promptsBefore + 1, 20000);
        QSignalSpy tick(this, &QObject::objectNameChanged);
        QMetaObject::invokeMethod(
            this, [this] { setObjectName(QStringLiteral("tick")); }, Qt::QueuedConnection);
        QVERIFY(tick.wait());
        QVERIFY(!outcome->done);

        m_keyring.releasePrompts();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 20000);
        QCOMPARE(outcome->read.status, SecretStatus::locked);
        QCOMPARE(storedItems(FirebaseAuthManager::uidService), 1);
    }

    // Quitting with an unlock prompt up ends the read waiting for it and the
    // save queued behind it, instead of leaving both suspended for ever. The
    // store stays ended afterwards: this runs last.
    void quittingEndsTheOperationsUnderWay()
    {
        storeSession();
        QVERIFY(m_keyring.lock());
        m_keyring.holdPrompts();
        const int promptsBefore = m_keyring.promptsShown();
        auto read = std::make_shared<ReadOutcome>();
        collectRead(&m_store, SecretQuery::item(FirebaseAuthManager::uidService, account), read);
        auto saved = std::make_shared<std::optional<SecretStatus>>();
        [](LibsecretStore *store, std::shared_ptr<std::optional<SecretStatus>> out) -> QCoro::Task<> {
            *out = co_await store->update(SecretQuery::item(FirebaseAuthManager::uidService, account), "new",
                                          UnlockPrompt::ask);
        }(&m_store, saved);
        QTRY_COMPARE_WITH_TIMEOUT(m_keyring.promptsShown(), promptsBefore + 1, 20000);
        QVERIFY(!read->done);

        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
        QVERIFY(read->done);
        QCOMPARE(read->read.status, SecretStatus::unavailable);
        QCOMPARE(*saved, std::optional(SecretStatus::unavailable));
        m_keyring.releasePrompts();
    }
};

QTEST_GUILESS_MAIN(TestKeyringLocked)
#include "tst_keyring_locked.moc"
