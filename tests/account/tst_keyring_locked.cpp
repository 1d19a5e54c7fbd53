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
            QCoro::waitFor(m_store.add(SecretQuery::item(service, account), ("stored-" + service).toUtf8()));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_keyring.isRunning(), qPrintable(m_keyring.error())); }

    void init()
    {
        if (m_keyring.isLocked())
            QVERIFY(m_keyring.unlock());
        m_keyring.releasePrompts();
        m_keyring.dismissPromptsAfter(std::chrono::milliseconds(0));
        for (const QString &service : tokenServices)
            QCoro::waitFor(m_store.remove(SecretQuery::serviceWide(service)));
    }

    void lockedAtLaunchIsNotASignedOutUser()
    {
        storeSession();
        QVERIFY(m_keyring.lock());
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
        QCOMPARE(
            log.messages(QStringLiteral("auth")),
            (QStringList{QStringLiteral("Keychain broad delete for %1: -25308 (specific was: -25308)").arg(R),
                         QStringLiteral("Keychain add failed for %1: -25308").arg(R)}));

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
};

QTEST_GUILESS_MAIN(TestKeyringLocked)
#include "tst_keyring_locked.moc"
