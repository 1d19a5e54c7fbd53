// Without a reachable Secret Service the token items fail and log; nothing
// is written anywhere else.
#include "platform/secrets/libsecret_store.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestKeyringUnreachable : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // No session bus, and libsecret asked for its local-file backend.
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                "unix:path=" + m_home.filePath(QStringLiteral("no-bus")).toUtf8());
        qputenv("SECRET_BACKEND", "file");
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
    }

    void failsAndLogs()
    {
        LibsecretStore store;
        AuthHarness harness;
        LogCapture log;
        auto owned = harness.manager(&store);
        FirebaseAuthManager &manager = *owned;
        QSignalSpy restored(&manager, &FirebaseAuthManager::sessionRestoredChanged);
        QVERIFY(restored.wait());
        QVERIFY(!manager.isLoggedIn());
        const QString S = FirebaseAuthManager::uidService;
        // Unreachable is not signed out, and says so.
        QCOMPARE(log.messages(QStringLiteral("auth")),
                 (QStringList{
                     QStringLiteral("Keychain read failed for %1: -25291").arg(S),
                     QStringLiteral("Saved session not restored: keychain locked or unreachable (-25291)")}));

        log.clear();
        QCoro::waitFor(manager.saveToKeychain(FirebaseAuthManager::refreshTokenService,
                                              QStringLiteral("refresh-nowhere")));
        const QString R = FirebaseAuthManager::refreshTokenService;
        QCOMPARE(log.messages(QStringLiteral("auth")),
                 QStringList{QStringLiteral("Keychain update failed for %1: -25291").arg(R)});
        QCOMPARE(QCoro::waitFor(manager.readFromKeychain(R)), std::nullopt);

        QDirIterator files(m_home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList written;
        while (files.hasNext())
            written << files.next();
        QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestKeyringUnreachable)
#include "tst_keyring_unreachable.moc"
