// The save ladder, read and delete of the token items, with a store that can
// be made to answer any status.
#include "tests/account/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <QTest>

namespace {
// Every save and read in these tests targets the item query built from this service and account.
// `operations()` also drops any call made under another service.
const QString service = FirebaseAuthManager::idTokenService;
const QString account = FirebaseAuthManager::keychainAccount;
using Statuses = QList<SecretStatus>;
} // namespace

// This lets QTest data columns hold a list of SecretStatus values. Each list holds the statuses
// the fake store gives, in order, to successive calls of one operation.
Q_DECLARE_METATYPE(Statuses)

class TestKeychainLadder : public QObject
{
    Q_OBJECT

    // The operations the store saw, as "del-item", "del-service", "add", "update".
    static QStringList operations(const FakeSecretStore &store)
    {
        // Only calls under `service` are kept, so each row's expected list covers the ladder's own
        // steps.
        QStringList out;
        for (const auto &call : store.calls()) {
            if (call.query.service != service)
                continue;
            switch (call.op) {
            case FakeSecretStore::Op::remove:
                // A remove that names an account is the item delete; a remove without one is the
                // service-wide delete.
                out << (call.query.account ? QStringLiteral("del-item") : QStringLiteral("del-service"));
                break;
            case FakeSecretStore::Op::add:
                // An add or update under any account but `account` gets a trailing "?", so a step
                // aimed at the wrong item fails the comparison.
                out << (call.query.account == account ? QStringLiteral("add") : QStringLiteral("add?"));
                break;
            case FakeSecretStore::Op::update:
                out << (call.query.account == account ? QStringLiteral("update") : QStringLiteral("update?"));
                break;
            case FakeSecretStore::Op::copyMatching:
                out << QStringLiteral("read");
                break;
            }
        }
        return out;
    }

    // Info lines become "I" and every other message type becomes "E", followed by the message, so
    // each row can list its expected log as plain strings.
    static QStringList logLines(const LogCapture &log)
    {
        QStringList out;
        for (const auto &line : log.lines())
            out << QStringLiteral("%1 %2").arg(
                line.type == QtInfoMsg ? QStringLiteral("I") : QStringLiteral("E"), line.message);
        return out;
    }

private Q_SLOTS:
    // A save replaces the stored value in place; only when nothing is stored
    // does it go down the ladder (delete, add, and on a duplicate the update
    // and the service-wide recovery). A save that fails never leaves less
    // than was stored before it.
    void save_data()
    {
        QTest::addColumn<bool>("existing"); // an earlier value under the item query
        // With an empty list the store answers from what it holds. In "first save", the update
        // finds nothing, so the item delete and the add follow and succeed.
        QTest::addColumn<Statuses>("removes");
        QTest::addColumn<Statuses>("adds");
        QTest::addColumn<Statuses>("updates");
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<QStringList>("logs");
        QTest::addColumn<QByteArray>("stored"); // the item's value afterwards; empty: none
        const QString S = service;
        const QByteArray kept("old");
        const QByteArray saved("new-value");
        // No earlier value: the in-place update finds nothing, so the ladder goes on to the item
        // delete and the add. Nothing is logged.
        QTest::addRow("first save") << false << Statuses{} << Statuses{} << Statuses{}
                                    << QStringList{"update", "del-item", "add"} << QStringList{} << saved;
        QTest::addRow("overwrite, in place") << true << Statuses{} << Statuses{} << Statuses{}
                                             << QStringList{"update"} << QStringList{} << saved;
        // When the first update is refused, the ladder stops there. The stored value stays "old"
        // and one error line carries the status number.
        QTest::addRow("locked: the earlier value stays")
            << true << Statuses{} << Statuses{} << Statuses{SecretStatus::locked} << QStringList{"update"}
            << QStringList{"E Keychain update failed for " + S + ": -25308"} << kept;
        QTest::addRow("unreachable: the earlier value stays")
            << true << Statuses{} << Statuses{} << Statuses{SecretStatus::unavailable}
            << QStringList{"update"} << QStringList{"E Keychain update failed for " + S + ": -25291"} << kept;
        // The scripted notFound sends the ladder down even though a value exists. The add's
        // duplicate triggers a second update, which has no script left and succeeds.
        QTest::addRow("stored meanwhile: duplicate, updated in place")
            << true << Statuses{SecretStatus::notFound} << Statuses{SecretStatus::duplicate}
            << Statuses{SecretStatus::notFound} << QStringList{"update", "del-item", "add", "update"}
            << QStringList{} << saved;
        // Here the second update gets the second scripted status, locked. The service-wide delete
        // and a final add then store the value, and an info line reports the recovery.
        QTest::addRow("update fails, broad delete and re-add recover")
            << true << Statuses{SecretStatus::notFound} << Statuses{SecretStatus::duplicate}
            << Statuses{SecretStatus::notFound, SecretStatus::locked}
            << QStringList{"update", "del-item", "add", "update", "del-service", "add"}
            << QStringList{"E Keychain update failed for " + S + ": -25308",
                           "I Keychain recovered via broad delete + re-add for " + S}
            << saved;
        // The final add also answers duplicate. The service-wide delete has already run, so the
        // item ends absent and two error lines are logged.
        QTest::addRow("update fails, re-add fails too")
            << true << Statuses{SecretStatus::notFound}
            << Statuses{SecretStatus::duplicate, SecretStatus::duplicate}
            << Statuses{SecretStatus::notFound, SecretStatus::failed}
            << QStringList{"update", "del-item", "add", "update", "del-service", "add"}
            << QStringList{"E Keychain update failed for " + S + ": -1",
                           "E Keychain final add retry failed for " + S + ": -25299"}
            << QByteArray();
        // A failed item delete leads to a service-wide delete. Both statuses go into one info
        // line, and the add then succeeds.
        QTest::addRow("item delete fails, service-wide delete")
            << false << Statuses{SecretStatus::failed} << Statuses{} << Statuses{}
            << QStringList{"update", "del-item", "del-service", "add"}
            << QStringList{"I Keychain broad delete for " + S + ": 0 (specific was: -1)"} << saved;
        // Even with both deletes failing, the add still runs once. Its failure is the only error
        // line, and nothing is left stored.
        QTest::addRow("both deletes fail, add fails")
            << false << Statuses{SecretStatus::locked, SecretStatus::unavailable}
            << Statuses{SecretStatus::locked} << Statuses{}
            << QStringList{"update", "del-item", "del-service", "add"}
            << QStringList{"I Keychain broad delete for " + S + ": -25291 (specific was: -25308)",
                           "E Keychain add failed for " + S + ": -25308"}
            << QByteArray();
        // A failed add after the deletes is final: no update or service-wide step follows.
        QTest::addRow("add fails: no retry")
            << false << Statuses{} << Statuses{SecretStatus::unavailable} << Statuses{}
            << QStringList{"update", "del-item", "add"}
            << QStringList{"E Keychain add failed for " + S + ": -25291"} << QByteArray();
    }

    void save()
    {
        QFETCH(bool, existing);
        QFETCH(Statuses, removes);
        QFETCH(Statuses, adds);
        QFETCH(Statuses, updates);
        QFETCH(QStringList, ops);
        QFETCH(QStringList, logs);
        QFETCH(QByteArray, stored);
        AuthHarness harness;
        FakeSecretStore &store = harness.store;
        // `manager()` returns an owning pointer; `owned` keeps the manager alive for the whole
        // test.
        auto owned = harness.manager();
        FirebaseAuthManager &manager = *owned;
        if (existing)
            store.put(service, account, "old");
        // A second item under the same service but another account, so the item query and the
        // service-wide delete act on different sets.
        store.put(service, QStringLiteral("other-account"), "stray");
        store.script(FakeSecretStore::Op::remove, removes);
        store.script(FakeSecretStore::Op::add, adds);
        store.script(FakeSecretStore::Op::update, updates);
        // Clearing here drops the setup's put calls, so only the calls made by `saveToKeychain`
        // are compared.
        store.clearCalls();

        LogCapture log;
        QCoro::waitFor(manager.saveToKeychain(service, QStringLiteral("new-value")));
        QCOMPARE(operations(store), ops);
        QCOMPARE(logLines(log), logs);
        // Every captured line, error or info, must be in the "auth" category.
        for (const auto &line : log.lines())
            QCOMPARE(line.category, QStringLiteral("auth"));
        // An empty `stored` means the item must be gone, not present with an empty value.
        QCOMPARE(store.has(service, account), !stored.isEmpty());
        QCOMPARE(store.value(service, account), stored);
        // Each add and update in the ladder must carry the new value, including the final re-add
        // after the broad delete.
        for (const auto &call : store.calls()) {
            if (call.op == FakeSecretStore::Op::add || call.op == FakeSecretStore::Op::update)
                QCOMPARE(call.value, QByteArray("new-value"));
        }
    }

    void read_data()
    {
        QTest::addColumn<Statuses>("statuses");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("logLine");
        QTest::addRow("stored") << Statuses{} << QByteArray("tok.en.value") << true << "tok.en.value"
                                << QString();
        QTest::addRow("UTF-8 text") << Statuses{} << QStringLiteral("Zoë 漢字 🙂").toUtf8() << true
                                    << QStringLiteral("Zoë 漢字 🙂") << QString();
        // An empty stored value reads as a present empty string, unlike the "not found" row, which
        // yields no value.
        QTest::addRow("empty") << Statuses{} << QByteArray("") << true << "" << QString();
        // Bytes that are not valid UTF-8 give no value and, per this row, no log line.
        QTest::addRow("not UTF-8") << Statuses{} << QByteArray("\xc3\x28", 2) << false << QString()
                                   << QString();
        // A missing item is a quiet absence; only the locked row expects an error line.
        QTest::addRow("not found") << Statuses{SecretStatus::notFound} << QByteArray() << false << QString()
                                   << QString();
        QTest::addRow("locked") << Statuses{SecretStatus::locked} << QByteArray() << false << QString()
                                << "Keychain read failed for " + service + ": -25308";
    }

    void read()
    {
        QFETCH(Statuses, statuses);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, present);
        QFETCH(QString, value);
        QFETCH(QString, logLine);
        AuthHarness harness;
        FakeSecretStore &store = harness.store;
        auto owned = harness.manager();
        FirebaseAuthManager &manager = *owned;
        // The value is stored even in failing rows, so the scripted copyMatching status alone
        // decides the outcome.
        store.put(service, account, bytes);
        store.script(FakeSecretStore::Op::copyMatching, statuses);
        LogCapture log;
        const std::optional<QString> got = QCoro::waitFor(manager.readFromKeychain(service));
        QCOMPARE(got.has_value(), present);
        if (present)
            QCOMPARE(*got, value);
        if (logLine.isEmpty())
            QVERIFY(log.lines().isEmpty());
        else
            QCOMPARE(logLines(log), QStringList{"E " + logLine});
    }

    // The first delete removes only the `account` item and leaves the other account. The second
    // delete is scripted to fail with unavailable, yet neither delete logs anything.
    void deleteIgnoresItsStatus()
    {
        AuthHarness harness;
        FakeSecretStore &store = harness.store;
        auto owned = harness.manager();
        FirebaseAuthManager &manager = *owned;
        store.put(service, account, "x");
        store.put(service, QStringLiteral("other-account"), "y");
        LogCapture log;
        QCoro::waitFor(manager.deleteFromKeychain(service));
        QVERIFY(!store.has(service, account));
        QVERIFY(store.has(service, QStringLiteral("other-account"))); // the item query only
        store.script(FakeSecretStore::Op::remove, {SecretStatus::unavailable});
        QCoro::waitFor(manager.deleteFromKeychain(service));
        QVERIFY(log.lines().isEmpty());
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, so the coroutines awaited through
// `QCoro::waitFor` have an event loop without any GUI.
QTEST_GUILESS_MAIN(TestKeychainLadder)
#include "tst_keychain_ladder.moc"
