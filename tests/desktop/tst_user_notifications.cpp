// Notifications through org.freedesktop.Notifications on the test desktop's
// session bus: what reaches a server, how a second notification with the same
// identifier takes the place of the first, and that no server, a refusing
// server or no bus shows nothing and breaks nothing.
#include "platform/desktop/freedesktop_notifications.h"
#include "tests/support/fake_notification_server.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QSignalSpy>
#include <QTest>

namespace {

const UserNotifications::Notification warning{QStringLiteral("velmora-force-update-warning"),
                                              QStringLiteral("Update Required"),
                                              QStringLiteral("Save your work.")};
const UserNotifications::Notification ready{QStringLiteral("velmora-ready"),
                                            QStringLiteral("Velmora is ready!"),
                                            QStringLiteral("Hold Control to start talking.")};

// Waits until the session bus has answered every call made before it: a call
// of our own, sent after them, comes back after theirs.
void settleBus()
{
    QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(ping));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    QVERIFY(finished.wait());
}

} // namespace

class TestUserNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aNotificationReachesTheServerWithOurIdentifier()
    {
        FakeNotificationServer server;
        QVERIFY(server.isRunning());
        FreedesktopNotifications notifications(QDBusConnection::sessionBus());
        notifications.post(warning);
        QVERIFY(server.waitForCalls(1));
        const FakeNotificationServer::Call call = server.calls().first();
        QCOMPARE(call.appName, QStringLiteral("Velmora"));
        QCOMPARE(call.summary, QStringLiteral("Update Required"));
        QCOMPARE(call.body, QStringLiteral("Save your work."));
        QCOMPARE(call.identifier(), QStringLiteral("velmora-force-update-warning"));
        QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("velmora"));
        QCOMPARE(call.replacesId, 0u);
        QVERIFY(call.actions.isEmpty());
        QCOMPARE(call.expireTimeout, -1);
    }

    // Notify has no identifier of its own: the last id of each of ours is
    // what the next one with that identifier replaces.
    void aSecondNotificationWithTheSameIdentifierReplacesTheFirst()
    {
        FakeNotificationServer server;
        QVERIFY(server.isRunning());
        FreedesktopNotifications notifications(QDBusConnection::sessionBus());
        notifications.post(warning);
        QVERIFY(server.waitForCalls(1));
        QTRY_VERIFY(notifications.lastId(warning.identifier) != 0);
        notifications.post(ready);
        notifications.post(warning);
        QVERIFY(server.waitForCalls(3));
        const QList<FakeNotificationServer::Call> calls = server.calls();
        QCOMPARE(calls.at(1).identifier(), ready.identifier);
        QCOMPARE(calls.at(1).replacesId, 0u);
        QCOMPARE(calls.at(2).identifier(), warning.identifier);
        QCOMPARE(calls.at(2).replacesId, calls.at(0).id);
    }

    // Refused (notifications turned off): nothing shown, and the next one
    // is a new notification.
    void aRefusingServerShowsNothingAndBreaksNothing()
    {
        FakeNotificationServer server;
        QVERIFY(server.isRunning());
        server.setRefusing(true);
        FreedesktopNotifications notifications(QDBusConnection::sessionBus());
        notifications.post(warning);
        QVERIFY(server.waitForCalls(1));
        QCOMPARE(server.calls().first().id, 0u);
        server.setRefusing(false);
        notifications.post(warning);
        QVERIFY(server.waitForCalls(2));
        QCOMPARE(server.calls().at(1).replacesId, 0u);
        QVERIFY(server.calls().at(1).id != 0);
    }

    // No server on the bus: the post returns at once and a server that comes
    // later gets the next one.
    void withoutAServerNothingIsShownAndNothingBreaks()
    {
        FreedesktopNotifications notifications(QDBusConnection::sessionBus());
        notifications.post(warning);
        settleBus();
        QCOMPARE(notifications.lastId(warning.identifier), 0u);

        FakeNotificationServer server;
        QVERIFY(server.isRunning());
        notifications.post(ready);
        QVERIFY(server.waitForCalls(1));
        QCOMPARE(server.calls().first().identifier(), ready.identifier);
    }

    void withoutABusNothingHappens()
    {
        const QDBusConnection nowhere = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"));
        QVERIFY(!nowhere.isConnected());
        FreedesktopNotifications notifications(nowhere);
        notifications.post(warning);
        QCOMPARE(notifications.lastId(warning.identifier), 0u);
        QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
    }
};

QTEST_GUILESS_MAIN(TestUserNotifications)
#include "tst_user_notifications.moc"
