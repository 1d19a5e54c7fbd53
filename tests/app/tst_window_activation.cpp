// Bringing a window forward for a launcher on the real X server: the
// launcher's startup id goes on the window, the window gets the focus, and
// the launch is reported complete so the launcher's busy cursor ends.
#include "platform/x11/window_activation.h"
#include "tests/support/startup_notifications.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRasterWindow>
#include <QTest>

namespace {

// Runs the xprop tool for one property of a window, waits up to 10 s, and returns its trimmed
// standard output.
QString xprop(WId window, const QString &property)
{
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), property});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class TestWindowActivation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The window is never shown beforehand, so activate itself must show it, as the next check
    // requires.
    void aLaunchersTokenGoesWithTheWindowItBringsForward()
    {
        StartupNotifications notifications;
        QVERIFY(notifications.isOpen());
        QRasterWindow window;
        window.resize(200, 100);
        const auto activation = WindowActivation::createSystem();
        const QString token = QStringLiteral("browser/velmora/4242-0-host_TIME123456");
        activation->activate(&window, token);
        QVERIFY(window.isVisible());
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // xprop prints the property as UTF8_STRING with the token in quotes, so the startup id is
        // checked exactly.
        QCOMPARE(xprop(window.winId(), QStringLiteral("_NET_STARTUP_ID")),
                 QStringLiteral("_NET_STARTUP_ID(UTF8_STRING) = \"%1\"").arg(token));
        // Exactly one message, a remove with the same ID, which ends the launch; QTRY waits
        // because it arrives asynchronously.
        QTRY_COMPARE(notifications.messages(), QStringList{QStringLiteral("remove: ID=\"%1\"").arg(token)});
    }

    void aMinimisedWindowIsRestored()
    {
        QRasterWindow window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window is minimised first, so the check after activate sees whether activate
        // restores it.
        window.showMinimized();
        WindowActivation::createSystem()->activate(&window, QString());
        // Checked straight after the call, with no wait, so the restore must happen within
        // activate.
        QVERIFY(!(window.windowStates() & Qt::WindowMinimized));
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

    void withoutATokenNothingIsAnnounced()
    {
        StartupNotifications notifications;
        QRasterWindow window;
        window.resize(200, 100);
        WindowActivation::createSystem()->activate(&window, QString());
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // With an empty token, no startup message is sent.
        QCOMPARE(notifications.messages(), QStringList());
        // The check looks for the type name, because xprop prints a different line when the
        // property is absent.
        QVERIFY(
            !xprop(window.winId(), QStringLiteral("_NET_STARTUP_ID")).contains(QLatin1String("UTF8_STRING")));
    }
};

QTEST_MAIN(TestWindowActivation)
#include "tst_window_activation.moc"
