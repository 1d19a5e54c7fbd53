// The velmora executable as a user meets it every day: in a tray (trayer, an
// XEmbed host, under openbox) its icon opens the menu, the menu leads to the
// sign-in and quits Velmora; without any tray host, starting velmora again is
// the way to its window.
#include "tests/e2e/signed_in_service.h"
#include "tests/e2e/velmora_process.h"
#include "tests/menu_bar/desktop_session.h"
#include "tests/support/desktop_windows.h"
#include "tests/support/test_http_server.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

void settle(VelmoraProcess &velmora)
{
    velmora.setSetting(QStringLiteral("autoLaunch"), QStringLiteral("false"));
    velmora.setSetting(QStringLiteral("hasCompletedOnboarding"), QStringLiteral("true"));
    velmora.setSetting(QStringLiteral("selectedHotkey"), QStringLiteral("control"));
}

void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
}

QRect trayIcon(VelmoraProcess &velmora)
{
    return DesktopWindows::trayIconOf(velmora.process().processId());
}

} // namespace

class TestTrayE2E : public QObject
{
    Q_OBJECT

    QProcess m_windowManager;

private Q_SLOTS:
    void initTestCase() { QVERIFY(DesktopSession::startWindowManager(m_windowManager)); }
    void cleanupTestCase() { stop(m_windowManager); }

    // "Quit Velmora" stops the engine and ends the process; a quit by signal
    // after the menu has been shown does the same.
    void quittingAfterTheMenuStopsTheEngineBeforeExit_data()
    {
        QTest::addColumn<bool>("fromTheMenu");
        QTest::newRow("Quit Velmora") << true;
        QTest::newRow("SIGTERM") << false;
    }

    void quittingAfterTheMenuStopsTheEngineBeforeExit()
    {
        QFETCH(bool, fromTheMenu);
        QProcess trayer;
        QVERIFY(DesktopSession::startTrayHost(trayer));
        auto stopTrayer = qScopeGuard([&trayer] { stop(trayer); });

        SignedInService service{QStringLiteral("unused")};
        VelmoraProcess velmora;
        service.prepare(velmora);
        QVERIFY(velmora.start());
        QVERIFY2(velmora.waitForLog(QStringLiteral("Engine started")), qPrintable(velmora.log()));
        QVERIFY(!DesktopWindows::waitFor(QStringLiteral("Velmora Settings")).isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(!trayIcon(velmora).isEmpty(), 10000);
        const QRect icon = trayIcon(velmora);
        DesktopWindows::click(icon.center());
        // The menu under the icon, titled as the application.
        const QString menu = DesktopWindows::waitFor(QStringLiteral("Velmora"));
        QVERIFY2(!menu.isEmpty(), qPrintable(velmora.log()));
        const QRect place = DesktopWindows::geometry(menu);
        QVERIFY(place.top() >= icon.bottom());

        if (fromTheMenu) {
            // The last row, "Quit Velmora", over the menu's bottom padding.
            DesktopWindows::click(QPoint(place.left() + 60, place.bottom() - 20));
        } else {
            QCOMPARE(::kill(pid_t(velmora.process().processId()), SIGTERM), 0);
        }
        QCOMPARE(velmora.waitForExit(20000), 0);
        const QString log = velmora.log();
        const QString stopped = QStringLiteral("velmora [engine] info: Engine stopped\n");
        const QString beforeExit = QStringLiteral("velmora [app] info: Engine stopped before exit\n");
        QVERIFY2(log.count(beforeExit) == 1, qPrintable(log));
        QCOMPARE(log.contains(QStringLiteral("Received SIGTERM")), !fromTheMenu);
        QVERIFY2(log.indexOf(stopped, log.lastIndexOf(QStringLiteral("Engine started"))) >= 0,
                 qPrintable(log));
    }

    // Signed out, the sign-in window closed: the menu's header leads back to it.
    void theMenuOpensTheSignInWindow()
    {
        QProcess trayer;
        QVERIFY(DesktopSession::startTrayHost(trayer));
        auto stopTrayer = qScopeGuard([&trayer] { stop(trayer); });
        SignedInService::clearSession();
        TestHttpServer service;
        VelmoraProcess velmora;
        settle(velmora);
        velmora.setEnv(QStringLiteral("VELMORA_SERVICE_BASE_URL"), service.origin());
        velmora.setEnv(QStringLiteral("VELMORA_SECURE_TOKEN_HOST"), service.origin());
        QVERIFY(velmora.start());
        const QString signIn = DesktopWindows::waitFor(QStringLiteral("Velmora"));
        QVERIFY2(!signIn.isEmpty(), qPrintable(velmora.log()));
        QTRY_COMPARE(DesktopWindows::focused(), signIn);
        DesktopWindows::key(QStringLiteral("alt+F4"));
        QVERIFY(DesktopWindows::waitForNone(QStringLiteral("Velmora")));

        QTRY_VERIFY_WITH_TIMEOUT(!trayIcon(velmora).isEmpty(), 10000);
        DesktopWindows::click(trayIcon(velmora).center());
        const QString menu = DesktopWindows::waitFor(QStringLiteral("Velmora"));
        QVERIFY2(!menu.isEmpty(), qPrintable(velmora.log()));
        const QRect place = DesktopWindows::geometry(menu);
        DesktopWindows::saveScreenshot(menu, QStringLiteral("tray-e2e-menu-signed-out"));
        // The header: "Sign in to use Velmora" under the name. The menu goes,
        // the sign-in window comes.
        DesktopWindows::click(place.topLeft() + QPoint(150, 30));
        const auto signInShown = [&menu] {
            const QStringList shown = DesktopWindows::named(QStringLiteral("Velmora"));
            return !shown.contains(menu) && !shown.isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(signInShown(), 10000);
        const QString reopened = DesktopWindows::named(QStringLiteral("Velmora")).first();
        QCOMPARE(DesktopWindows::geometry(reopened).size(), QSize(380, 460));
        QTRY_COMPARE(DesktopWindows::focused(), reopened);
    }

    // Stock GNOME has no tray: starting velmora again brings up the settings
    // window of the signed-in user (the sign-in window when signed out is
    // tried by the shell's own tests).
    void withoutATrayHostASecondVelmoraOpensTheSettings()
    {
        SignedInService service{QStringLiteral("unused")};
        VelmoraProcess first;
        service.prepare(first);
        QVERIFY(first.start());
        const QString settings = DesktopWindows::waitFor(QStringLiteral("Velmora Settings"));
        QVERIFY2(!settings.isEmpty(), qPrintable(first.log()));
        QTRY_COMPARE(DesktopWindows::focused(), settings);
        DesktopWindows::key(QStringLiteral("alt+F4"));
        QVERIFY(DesktopWindows::waitForNone(QStringLiteral("Velmora Settings")));
        QVERIFY(trayIcon(first).isEmpty());

        VelmoraProcess again;
        service.prepare(again);
        QVERIFY(again.start());
        QCOMPARE(again.waitForExit(), 0);
        const QString reopened = DesktopWindows::waitFor(QStringLiteral("Velmora Settings"));
        QVERIFY2(!reopened.isEmpty(), qPrintable(first.log()));
        QTRY_COMPARE(DesktopWindows::focused(), reopened);
        QVERIFY(first.isRunning());
    }
};

QTEST_MAIN(TestTrayE2E)
#include "tst_tray_e2e.moc"
