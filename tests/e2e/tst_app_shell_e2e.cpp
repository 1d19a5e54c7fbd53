// The velmora executable as the desktop starts it: one process per session, a
// second one handing its URLs over and ending without touching the keyring or
// the network.
#include "tests/support/desktop_windows.h"
#include "tests/e2e/velmora_process.h"
#include "tests/support/test_http_server.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every Secret Service call on the session bus while it runs, as dbus-monitor prints them.
class KeyringWatch
{
public:
    bool start()
    {
        m_monitor.setProcessChannelMode(QProcess::MergedChannels);
        QStringList rules;
        for (const char *interface : {"org.freedesktop.Secret.Service", "org.freedesktop.Secret.Collection",
                                      "org.freedesktop.Secret.Item"})
            rules << QStringLiteral("type='method_call',interface='%1'").arg(QLatin1String(interface));
        m_monitor.start(QStringLiteral("dbus-monitor"), QStringList{QStringLiteral("--session")} + rules);
        // dbus-monitor says it has become a monitor before it shows anything.
        return m_monitor.waitForStarted() && waitFor(QStringLiteral("NameLost"));
    }

    // Every call made up to now: a call of our own marks where they end.
    QStringList callsSoFar()
    {
        QDBusInterface service(QStringLiteral("org.freedesktop.secrets"),
                               QStringLiteral("/org/freedesktop/secrets"),
                               QStringLiteral("org.freedesktop.Secret.Service"));
        service.call(QStringLiteral("ReadAlias"), QStringLiteral("velmora-test-marker"));
        if (!waitFor(QStringLiteral("velmora-test-marker")))
            return {QStringLiteral("(the marker never arrived)")};
        QStringList calls;
        for (const QString &line : m_output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("method call")) &&
                !line.contains(QLatin1String("member=ReadAlias")))
                calls << line;
        }
        return calls;
    }

    ~KeyringWatch()
    {
        m_monitor.kill();
        m_monitor.waitForFinished();
    }

private:
    bool waitFor(const QString &text)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_output.contains(text) && timer.elapsed() < 10000) {
            m_monitor.waitForReadyRead(50);
            m_output += QString::fromUtf8(m_monitor.readAll());
        }
        return m_output.contains(text);
    }

    QProcess m_monitor;
    QString m_output;
};

} // namespace

class TestAppShellE2E : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aSecondVelmoraHandsItsUrlsToTheFirstAndEnds()
    {
        TestHttpServer service;
        VelmoraProcess first;
        pointAt(first, service);
        QVERIFY(first.start());
        // Signed out, it stops the engine once the launch has read the keyring.
        QVERIFY2(first.waitForLog(QStringLiteral("Engine stopped")), qPrintable(first.log()));

        KeyringWatch keyring;
        QVERIFY(keyring.start());
        VelmoraProcess second;
        pointAt(second, service);
        QVERIFY(second.start({QStringLiteral("velmora://auth/github-callback/one"),
                              QStringLiteral("velmora://elsewhere/github-callback/ignored"),
                              QStringLiteral("com.googleusercontent.apps.1-a:/oauth2callback/two")}));
        QCOMPARE(second.waitForExit(), 0);
        const QString secondLog = second.log();
        QVERIFY2(secondLog.contains(QStringLiteral("Another instance is already running. Quitting.")),
                 qPrintable(secondLog));
        QVERIFY2(!secondLog.contains(QStringLiteral("Application launched")), qPrintable(secondLog));
        QVERIFY2(!secondLog.contains(QStringLiteral("monitor")),
                 qPrintable(secondLog)); // no keyboard watched
        QVERIFY2(!secondLog.contains(QStringLiteral("Engine")), qPrintable(secondLog));
        const QStringList calls = keyring.callsSoFar();
        QVERIFY2(calls.isEmpty(), qPrintable(calls.join(QLatin1Char(10))));

        // The first routes them in order; with no sign-in waiting, each is logged and dropped.
        const QString one =
            QStringLiteral("Received callback but no pending auth: velmora://auth/github-callback/one");
        const QString two = QStringLiteral(
            "Received callback but no pending auth: com.googleusercontent.apps.1-a:/oauth2callback/two");
        QVERIFY2(first.waitForLog(two), qPrintable(first.log()));
        QVERIFY(first.log().indexOf(one) >= 0);
        QVERIFY(first.log().indexOf(one) < first.log().indexOf(two));
        QVERIFY(!first.log().contains(QStringLiteral("ignored")));
        QVERIFY(first.isRunning());
        // The first's own launch version check and nothing else.
        QCOMPARE(service.requests().size(), service.count(QStringLiteral("/v1/app/version-check")));
    }

    // From the browser through the desktop entry to the running Velmora: the
    // link route asks the user before anything is sent, and Escape declines.
    void aLinkRouteFromTheBrowserIsConfirmedFirst()
    {
        const QString install =
            qEnvironmentVariable("VELMORA_SOURCE_DIR") + QStringLiteral("/scripts/install-desktop-entry.sh");
        QCOMPARE(QProcess::execute(install, {QStringLiteral(VELMORA_BINARY)}), 0);
        TestHttpServer service;
        service.setReply(QStringLiteral("/v1/auth/link-github"), ScriptedReply::json(200, QByteArray("{}")));
        VelmoraProcess first;
        pointAt(first, service);
        QVERIFY(first.start());
        const QString signIn = DesktopWindows::waitFor(QStringLiteral("Velmora"));
        QVERIFY2(!signIn.isEmpty(), qPrintable(first.log()));
        const QStringList before = DesktopWindows::named(QStringLiteral("Velmora"));

        QCOMPARE(QProcess::execute(QStringLiteral("xdg-open"),
                                   {QStringLiteral("velmora://auth/link-github?githubToken=gho_e2eToken")}),
                 0);
        // The dialog is the window titled "Velmora" that was not there before.
        const auto newWindow = [&before] {
            for (const QString &window : DesktopWindows::named(QStringLiteral("Velmora"))) {
                if (!before.contains(window))
                    return window;
            }
            return QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!newWindow().isEmpty(), 10000);
        const QString dialog = newWindow();
        QTRY_COMPARE(DesktopWindows::focused(), dialog);
        DesktopWindows::saveScreenshot(dialog, QStringLiteral("github-link-confirmation"));
        DesktopWindows::key(QStringLiteral("Escape"));
        QVERIFY2(first.waitForLog(QStringLiteral("GitHub linking declined")), qPrintable(first.log()));
        QCOMPARE(service.count(QStringLiteral("/v1/auth/link-github")), 0);
        QCOMPARE(service.requests().size(), service.count(QStringLiteral("/v1/app/version-check")));
    }

    // Under a window manager, as a user's desktop: closing the sign-in window
    // with the keyboard leaves Velmora running, and starting it again (as the
    // applications menu does, with a startup id) brings the window back.
    void closingEveryWindowLeavesVelmoraRunning()
    {
        QProcess windowManager;
        windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY2(windowManager.waitForStarted(), "openbox is missing: run scripts/install-deps.sh");
        auto stopWindowManager = qScopeGuard([&windowManager] {
            windowManager.terminate();
            windowManager.waitForFinished(5000);
        });
        QTRY_VERIFY(
            QProcess::execute(QStringLiteral("sh"),
                              {QStringLiteral("-c"), QStringLiteral("xprop -root _NET_SUPPORTING_WM_CHECK | "
                                                                    "grep -q 'window id'")}) == 0);

        TestHttpServer service;
        VelmoraProcess first;
        pointAt(first, service);
        QVERIFY(first.start());
        const QString signIn = DesktopWindows::waitFor(QStringLiteral("Velmora"));
        QVERIFY2(!signIn.isEmpty(), qPrintable(first.log()));
        QTRY_COMPARE(DesktopWindows::focused(), signIn);
        DesktopWindows::key(QStringLiteral("alt+F4"));
        QVERIFY(DesktopWindows::waitForNone(QStringLiteral("Velmora")));

        VelmoraProcess again;
        pointAt(again, service);
        again.setEnv(QStringLiteral("DESKTOP_STARTUP_ID"), QStringLiteral("menu/velmora/1-0-test_TIME0"));
        QVERIFY(again.start());
        QCOMPARE(again.waitForExit(), 0);
        const QString reopened = DesktopWindows::waitFor(QStringLiteral("Velmora"));
        QVERIFY2(!reopened.isEmpty(), qPrintable(first.log()));
        QVERIFY(first.isRunning());
        QTRY_COMPARE(DesktopWindows::focused(), reopened);
        DesktopWindows::saveScreenshot(reopened, QStringLiteral("sign-in-again"));
    }

    void withoutASessionBusVelmoraRunsAlone()
    {
        TestHttpServer service;
        VelmoraProcess lonely;
        pointAt(lonely, service);
        lonely.setEnv(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                      QStringLiteral("unix:path=/nonexistent/bus"));
        QVERIFY(lonely.start());
        QVERIFY2(lonely.waitForLog(QStringLiteral("Application launched")), qPrintable(lonely.log()));
        QVERIFY(lonely.log().contains(QStringLiteral("running without the single-instance check")));
    }

    // A version the service no longer supports: at launch the alert comes up
    // at once, its default button opens the download page in the desktop's
    // browser and Velmora ends.
    void aRequiredUpdateAtLaunchEndsVelmoraThroughItsAlert()
    {
        const QString page = QStringLiteral("https://downloads.example.test/velmora-3.0.0");
        TestHttpServer service;
        service.setReply(
            QStringLiteral("/v1/app/version-check"),
            ScriptedReply::json(200, QJsonObject{{QStringLiteral("forceUpdate"), true},
                                                 {QStringLiteral("latestVersion"), QStringLiteral("3.0.0")},
                                                 {QStringLiteral("updateUrl"), page}}));
        QTemporaryDir scratch;
        const QString browserLog = scratch.filePath(QStringLiteral("browser.log"));
        VelmoraProcess velmora;
        pointAt(velmora, service);
        velmora.setEnv(QStringLiteral("BROWSER"), qEnvironmentVariable("VELMORA_SOURCE_DIR") +
                                                      QStringLiteral("/tests/e2e/browser_standin.sh"));
        velmora.setEnv(QStringLiteral("VELMORA_TEST_BROWSER_LOG"), browserLog);
        QVERIFY(velmora.start());

        // The alert is the small window named Velmora (the sign-in window is the tall one).
        const auto smallWindow = [] {
            for (const QString &window : DesktopWindows::named(QStringLiteral("Velmora"))) {
                const int height = DesktopWindows::geometry(window).height();
                if (height > 50 && height < 300)
                    return window;
            }
            return QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!smallWindow().isEmpty(), 15000);
        const QString alert = smallWindow();
        QTRY_COMPARE(DesktopWindows::focused(), alert);
        DesktopWindows::saveScreenshot(alert, QStringLiteral("force-update-alert-desktop"));
        DesktopWindows::key(QStringLiteral("Return"));
        QCOMPARE(velmora.waitForExit(), 0);
        QFile opened(browserLog);
        QTRY_VERIFY(opened.exists());
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(opened.readLine()).trimmed(), QStringLiteral("opened ") + page);
    }
};

QTEST_MAIN(TestAppShellE2E)
#include "tst_app_shell_e2e.moc"
