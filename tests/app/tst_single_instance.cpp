// One Velmora per session, decided on the test desktop's session bus: the
// first process takes the name, a later one hands its request over.
#include "platform/desktop/dbus_single_instance.h"
#include "tests/support/log_capture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent>

#include <memory>

namespace {

// A connection of its own for each process being played.
QDBusConnection newConnection(const QString &label)
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, label);
}

// A name no other test uses.
QString uniqueName()
{
    static int n = 0;
    return QStringLiteral("com.velmora.test.p%1.n%2").arg(QCoreApplication::applicationPid()).arg(++n);
}

// The second process waits for the first's answer, so it asks from another
// thread while this one serves the first.
bool handOverFromAnotherThread(SingleInstance &second, const QStringList &urls, const QString &token)
{
    QFuture<bool> done = QtConcurrent::run([&] { return second.handOver(urls, token); });
    QDeadlineTimer deadline(10000);
    while (!done.isFinished() && !deadline.hasExpired())
        QTest::qWait(5);
    return done.isFinished() && done.result();
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

    int m_connections = 0;
    QString label() { return QStringLiteral("velmora-test-%1").arg(++m_connections); }

private Q_SLOTS:
    void theFirstTakesTheSessionAndALaterOneHandsItsRequestsOver()
    {
        const QString name = uniqueName();
        DBusSingleInstance first(newConnection(label()), name);
        DBusSingleInstance second(newConnection(label()), name);
        QCOMPARE(first.claim(), SingleInstance::Role::first);
        QCOMPARE(second.claim(), SingleInstance::Role::second);

        QSignalSpy requests(&first, &SingleInstance::requested);
        const QStringList urls{QStringLiteral("velmora://auth/github-callback?uid=1"),
                               QStringLiteral("com.googleusercontent.apps.1-a:/oauth2callback?code=2")};
        QVERIFY(handOverFromAnotherThread(second, urls, QStringLiteral("launcher_TIME123")));
        QVERIFY(handOverFromAnotherThread(second, {}, QString()));
        QVERIFY(handOverFromAnotherThread(second, {QStringLiteral("velmora://auth/link-github")}, QString()));
        QTRY_COMPARE(requests.size(), 3);
        QCOMPARE(requests.at(0).at(0).toStringList(), urls);
        QCOMPARE(requests.at(0).at(1).toString(), QStringLiteral("launcher_TIME123"));
        QCOMPARE(requests.at(1).at(0).toStringList(), QStringList()); // Velmora started again, no URL
        QCOMPARE(requests.at(2).at(0).toStringList(),
                 QStringList({QStringLiteral("velmora://auth/link-github")}));
    }

    void onceTheFirstHasEndedTheNextProcessIsFirst()
    {
        const QString name = uniqueName();
        const QString firstLabel = label();
        auto first = std::make_unique<DBusSingleInstance>(newConnection(firstLabel), name);
        QCOMPARE(first->claim(), SingleInstance::Role::first);
        first.reset();
        QDBusConnection::disconnectFromBus(firstLabel);
        DBusSingleInstance next(newConnection(label()), name);
        QCOMPARE(next.claim(), SingleInstance::Role::first);
    }

    // Someone holds the name but does not answer: the request is not taken,
    // which the caller is told.
    void aHolderThatDoesNotAnswerFailsTheHandOver()
    {
        const QString name = uniqueName();
        QDBusConnection squatter = newConnection(label());
        QCOMPARE(squatter.interface()->registerService(name).value(),
                 QDBusConnectionInterface::ServiceRegistered);
        DBusSingleInstance second(newConnection(label()), name);
        QCOMPARE(second.claim(), SingleInstance::Role::second);
        LogCapture log;
        QVERIFY(!handOverFromAnotherThread(second, {QStringLiteral("velmora://auth/x")}, QString()));
        QVERIFY2(log.dump().contains(QStringLiteral("The running instance did not take the request")),
                 qPrintable(log.dump()));
    }

    void withoutASessionBusItRunsAlone()
    {
        LogCapture log;
        DBusSingleInstance lonely(QDBusConnection(QStringLiteral("never-connected")), uniqueName());
        QCOMPARE(lonely.claim(), SingleInstance::Role::alone);
        QVERIFY2(log.dump().contains(QStringLiteral("running without the single-instance check")),
                 qPrintable(log.dump()));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
