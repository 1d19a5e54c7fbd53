// What a web page or a local process can send the velmora executable: link
// URLs that start it, URLs handed over on the session bus, a second process
// carrying them on its command line. Each reaches the user as one question
// that names the account, no token stays readable in /proc, and a URL no
// callback comes near in size is refused unread; of a long list only the
// first few are read.
#include "tests/e2e/signed_in_service.h"
#include "tests/e2e/velmora_process.h"
#include "tests/support/x_root_connection.h"
#include "tests/support/desktop_windows.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString dropped = QStringLiteral("GitHub link request dropped: another one awaits the user's answer");
const QString declined = QStringLiteral("GitHub linking declined");

QString linkUrl(const QString &token)
{
    return QStringLiteral("velmora://auth/link-github?githubToken=") + token;
}

// A process's command line as every local user can read it.
QByteArray commandLineOf(const QProcess &process)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(process.processId()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Hands URLs to the running velmora the way a second process does.
bool open(const QStringList &urls)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("com.velmora.app"), QStringLiteral("/com/velmora/app"),
                                       QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
    call << urls << QVariantMap();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 60000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning("Open: %s", qPrintable(reply.errorMessage()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Starts velmora, signed out, and waits until it has come to rest.
bool startAtRest(VelmoraProcess &velmora, const TestHttpServer &service)
{
    pointAt(velmora, service);
    return velmora.start() && velmora.waitForLog(QStringLiteral("Engine stopped"));
}

// The window a click at this point of the screen would reach.
QString windowAt(QPoint point)
{
    const QString location = DesktopWindows::xdotool(
        {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
         QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
    for (const QString &line : location.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("WINDOW=")))
            return line.mid(7);
    }
    return {};
}

// A velmora signed in to the service as Ada, whose profile names her.
void signInAsAda(SignedInService &service, VelmoraProcess &velmora)
{
    service.server.setReply(
        QStringLiteral("/v1/auth/me"),
        ScriptedReply::json(200, QByteArray(R"({"user":{"email":"ada@example.com","name":"Ada"}})")));
    service.server.setReply(QStringLiteral("/v1/auth/sync"), ScriptedReply::json(200, QByteArray("{}")));
    service.server.setReply(QStringLiteral("/v1/auth/timezone"), ScriptedReply::json(200, QByteArray("{}")));
    pointAt(velmora, service.server);
    service.pointAtMe(velmora);
}

// The window manager's windows from bottom to top, as xdotool names them.
QStringList stackingOrder()
{
    const QString line = DesktopWindows::run(
        QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QStringList windows;
    static const QRegularExpression id(QStringLiteral("0x[0-9a-fA-F]+"));
    for (const QRegularExpressionMatch &match : id.globalMatch(line))
        windows.append(QString::number(match.captured().toULong(nullptr, 16)));
    return windows;
}

// The X server time of the last input the window took (a click, a key).
QString userTimeOf(const QString &window)
{
    const QString line = DesktopWindows::run(
        QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_USER_TIME")});
    return line.section(QLatin1Char('='), 1).trimmed();
}

} // namespace

// Stands in for a running Velmora on the session bus and holds every Open
// call unanswered until told, so that the process that made it is still there
// to be looked at.
class HeldApplication : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    QStringList urls;

    void answer() { QDBusConnection::sessionBus().send(m_call.createReply()); }

Q_SIGNALS:
    void opened();

public Q_SLOTS:
    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &)
    {
        setDelayedReply(true);
        m_call = message();
        urls = uris;
        Q_EMIT opened();
    }
    Q_SCRIPTABLE void Activate(const QVariantMap &) {}

private:
    QDBusMessage m_call;
};

class TestUrlRequestsE2E : public QObject
{
    Q_OBJECT

    // Held for the test's life: an X server whose last client leaves resets,
    // and a velmora connecting meanwhile is refused.
    std::unique_ptr<XRootConnection> m_display;

private Q_SLOTS:
    void initTestCase()
    {
        QTRY_VERIFY_WITH_TIMEOUT((m_display = std::make_unique<XRootConnection>(0))->isOpen(), 10000);
    }
    // Started by two link URLs before it knows the account's profile: one
    // question, asked once the profile has come, the other request dropped,
    // and the five of a later Open call too, none of them putting another
    // window over the question; once answered, a new request is asked again.
    void linkUrlsThatStartVelmoraMakeOneQuestion()
    {
        SignedInService service(QStringLiteral("unused"));
        VelmoraProcess velmora;
        signInAsAda(service, velmora);
        QVERIFY(velmora.start({linkUrl(QStringLiteral("gho_first0123456789")),
                               linkUrl(QStringLiteral("gho_second0123456789"))}));

        const QString dialog = DesktopWindows::waitFor(QStringLiteral("Velmora"), 20000);
        QVERIFY2(!dialog.isEmpty(), qPrintable(velmora.log()));
        const auto dialogs = [] { return DesktopWindows::named(QStringLiteral("Velmora")); };
        QTRY_VERIFY_WITH_TIMEOUT(velmora.log().contains(dropped) || dialogs().size() > 1, 20000);
        QCOMPARE(dialogs(), QStringList{dialog});
        QVERIFY2(velmora.log().contains(dropped), qPrintable(velmora.log()));
        QVERIFY(service.server.count(QStringLiteral("/v1/auth/me")) >= 1);
        QVERIFY(open({linkUrl(QStringLiteral("gho_a")), linkUrl(QStringLiteral("gho_b")),
                      linkUrl(QStringLiteral("gho_c")), linkUrl(QStringLiteral("gho_d")),
                      linkUrl(QStringLiteral("gho_e"))}));
        QTRY_COMPARE_WITH_TIMEOUT(velmora.countLog(dropped), 6, 10000);
        QCOMPARE(dialogs(), QStringList{dialog});
        // The dropped requests left the question in front of the settings
        // window that opened at the start, and with the focus.
        QCOMPARE(windowAt(DesktopWindows::geometry(dialog).center()), dialog);
        QTRY_COMPARE(DesktopWindows::focused(), dialog);
        DesktopWindows::saveScreenshot(QStringLiteral("root"),
                                       QStringLiteral("github-link-confirmation-started-by-link"));

        DesktopWindows::key(QStringLiteral("Escape"));
        QVERIFY2(velmora.waitForLog(declined), qPrintable(velmora.log()));
        QVERIFY(DesktopWindows::waitForNone(QStringLiteral("Velmora")));
        // Answered: the next request is asked about.
        QVERIFY(open({linkUrl(QStringLiteral("gho_again"))}));
        const QString again = DesktopWindows::waitFor(QStringLiteral("Velmora"));
        QVERIFY2(!again.isEmpty(), qPrintable(velmora.log()));
        QTRY_COMPARE(DesktopWindows::focused(), again);
        DesktopWindows::key(QStringLiteral("Escape"));
        QTRY_COMPARE(velmora.countLog(declined), 2);
        QCOMPARE(velmora.countLog(dropped), 6);
        QCOMPARE(service.server.count(QStringLiteral("/v1/auth/link-github")), 0);
    }

    // Under a window manager (openbox), as a user's desktop: while the link
    // question waits for its answer, a click on the settings window leaves it
    // above that window; asked with no window of Velmora's shown, starting
    // velmora again brings it to the front from behind another application's
    // window, and opens no other window.
    void theWaitingQuestionStaysInFrontOfVelmorasWindows()
    {
        QProcess windowManager;
        windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY2(windowManager.waitForStarted(), "openbox is missing: run scripts/install-deps.sh");
        const auto stopWindowManager = qScopeGuard([&windowManager] {
            windowManager.terminate();
            windowManager.waitForFinished(5000);
        });
        QTRY_VERIFY(DesktopWindows::run(QStringLiteral("xprop"),
                                        {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                        .contains(QLatin1String("window id")));

        SignedInService service(QStringLiteral("unused"));
        VelmoraProcess velmora;
        signInAsAda(service, velmora);
        QVERIFY(velmora.start({linkUrl(QStringLiteral("gho_first0123456789"))}));
        const QString settings = DesktopWindows::waitFor(QStringLiteral("Velmora Settings"), 20000);
        QVERIFY2(!settings.isEmpty(), qPrintable(velmora.log()));
        QString question = DesktopWindows::waitFor(QStringLiteral("Velmora"), 20000);
        QVERIFY2(!question.isEmpty(), qPrintable(velmora.log()));
        QTRY_COMPARE(DesktopWindows::focused(), question);

        // Another application's window, clear of Velmora's, takes the focus.
        QProcess otherApplication;
        otherApplication.start(QStringLiteral(MINIMAL_QUICK_WINDOW));
        const auto stopOther = qScopeGuard([&otherApplication] {
            otherApplication.kill();
            otherApplication.waitForFinished();
        });
        const QString other = DesktopWindows::waitFor(QStringLiteral("Minimal Qt Quick window"));
        QVERIFY(!other.isEmpty());
        DesktopWindows::xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), other,
                                 QStringLiteral("700"), QStringLiteral("640")});
        const auto focusOther = [&] {
            DesktopWindows::click(DesktopWindows::geometry(other).topLeft() + QPoint(100, 60));
            return QTest::qWaitFor([&] { return DesktopWindows::focused() == other; }, 10000);
        };
        const auto describe = [&](const QStringList &stacking) {
            return QStringLiteral("bottom to top: %1; the question %2, settings %3, the other %4")
                .arg(stacking.join(QLatin1Char(' ')), question, settings, other)
                .toUtf8();
        };
        QVERIFY(focusOther());

        // A click on the settings window, beside the question: the question stays above it.
        const QPoint onSettings = DesktopWindows::geometry(settings).topLeft() + QPoint(30, 30);
        QVERIFY(!DesktopWindows::geometry(question).contains(onSettings) &&
                !DesktopWindows::geometry(other).contains(onSettings));
        DesktopWindows::click(onSettings);
        QTRY_VERIFY_WITH_TIMEOUT(DesktopWindows::focused() != other, 10000);
        DesktopWindows::saveScreenshot(QStringLiteral("root"),
                                       QStringLiteral("github-link-confirmation-over-settings"));
        const QStringList afterClick = stackingOrder();
        QVERIFY2(afterClick.indexOf(question) > afterClick.indexOf(settings),
                 describe(afterClick).constData());
        DesktopWindows::key(QStringLiteral("Escape"));
        QVERIFY2(velmora.waitForLog(declined), qPrintable(velmora.log()));

        // The settings window closed, a link request: the question alone.
        DesktopWindows::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), settings});
        DesktopWindows::key(QStringLiteral("alt+F4"));
        QVERIFY(DesktopWindows::waitForNone(QStringLiteral("Velmora Settings")));
        QVERIFY(open({linkUrl(QStringLiteral("gho_second0123456789"))}));
        question = DesktopWindows::waitFor(QStringLiteral("Velmora"));
        QVERIFY2(!question.isEmpty(), qPrintable(velmora.log()));
        QVERIFY(focusOther());

        // Velmora started again, from a launcher, while the other application has the focus.
        VelmoraProcess again;
        pointAt(again, service.server);
        again.setEnv(QStringLiteral("DESKTOP_STARTUP_ID"),
                     QStringLiteral("launcher/velmora/2-0-test_TIME%1").arg(userTimeOf(other)));
        QVERIFY(again.start());
        QCOMPARE(again.waitForExit(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(DesktopWindows::focused(), question, 10000);
        const QStringList afterStart = stackingOrder();
        QVERIFY2(afterStart.last() == question, describe(afterStart).constData());
        DesktopWindows::saveScreenshot(QStringLiteral("root"),
                                       QStringLiteral("github-link-confirmation-started-again"));
        QVERIFY(DesktopWindows::named(QStringLiteral("Velmora Settings")).isEmpty());

        DesktopWindows::key(QStringLiteral("Escape"));
        QTRY_COMPARE(velmora.countLog(declined), 2);
        QCOMPARE(service.server.count(QStringLiteral("/v1/auth/link-github")), 0);
    }

    // Velmora started by a link URL reads it, then takes it off its command line.
    void theUrlsThatStartVelmoraLeaveItsCommandLine()
    {
        TestHttpServer service;
        VelmoraProcess velmora;
        pointAt(velmora, service);
        QVERIFY(
            velmora.start({linkUrl(QStringLiteral("gho_first0123456789")),
                           QStringLiteral("velmora://auth/github-callback?refreshToken=AOE-r0123456789")}));
        QVERIFY2(velmora.waitForLog(QStringLiteral(" starting")), qPrintable(velmora.log()));
        QList<QByteArray> arguments = commandLineOf(velmora.process()).split('\0');
        arguments.removeAll(QByteArray());
        QCOMPARE(arguments, QList<QByteArray>{QByteArray(VELMORA_BINARY)});
        // Read all the same: with no sign-in waiting, the callback is logged and dropped.
        QVERIFY2(velmora.waitForLog(QStringLiteral("Received callback but no pending auth: velmora://auth/"
                                                   "github-callback")),
                 qPrintable(velmora.log()));
    }

    // A second process, short-lived as it is, has taken its URL off its
    // command line by the time it hands it over.
    void aSecondVelmoraHandsOverWithoutItsUrlOnTheCommandLine()
    {
        HeldApplication running;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject(QStringLiteral("/com/velmora/app"), &running,
                                   QDBusConnection::ExportScriptableSlots));
        QVERIFY(bus.registerService(QStringLiteral("com.velmora.app")));
        const auto release = qScopeGuard([&bus] {
            bus.unregisterService(QStringLiteral("com.velmora.app"));
            bus.unregisterObject(QStringLiteral("/com/velmora/app"));
        });
        QSignalSpy opened(&running, &HeldApplication::opened);

        TestHttpServer service;
        VelmoraProcess second;
        pointAt(second, service);
        const QString url = QStringLiteral("velmora://auth/github-callback?idToken=h.p.s&refreshToken="
                                           "AOE-refresh0123456789&uid=u");
        QVERIFY(second.start({url}));
        QVERIFY2(opened.wait(20000), qPrintable(second.log()));
        QCOMPARE(running.urls, QStringList{url});
        const QByteArray commandLine = commandLineOf(second.process());
        QVERIFY2(commandLine.startsWith(VELMORA_BINARY), commandLine.constData());
        QVERIFY2(!commandLine.contains("refresh"), commandLine.constData());
        QVERIFY(second.isRunning());

        running.answer();
        QCOMPARE(second.waitForExit(), 0);
        QVERIFY(second.log().contains(QStringLiteral("Another instance is already running. Quitting.")));
    }

    // One Open call: URLs up to the limit are routed, longer ones refused
    // before they are read, and those after them still routed.
    void urlsLongerThanTheLimitAreRefusedUnread()
    {
        TestHttpServer service;
        VelmoraProcess velmora;
        QVERIFY2(startAtRest(velmora, service), qPrintable(velmora.log()));

        // In the path, which the log shows (query values it leaves out).
        const QString prefix = QStringLiteral("velmora://auth/github-callback/");
        const QString atTheLimit = prefix + QString(64 * 1024 - prefix.size(), QLatin1Char('a'));
        const QString overTheLimit = prefix + QString(64 * 1024 + 1 - prefix.size(), QLatin1Char('b'));
        const QString huge = prefix + QString(20 * 1024 * 1024, QLatin1Char('c'));
        const QString after = QStringLiteral("velmora://auth/github-callback/after");
        QVERIFY(open({atTheLimit, overTheLimit, huge, after}));

        const QString received = QStringLiteral("Received callback but no pending auth: ");
        QVERIFY2(velmora.waitForLog(received + after, 30000), qPrintable(velmora.log().right(2000)));
        const QString log = velmora.log();
        QVERIFY(log.contains(received + atTheLimit));
        QVERIFY(log.contains(QStringLiteral("Refused a URL of 65537 characters (at most 65536)")));
        QVERIFY(
            log.contains(QStringLiteral("Refused a URL of %1 characters (at most 65536)").arg(huge.size())));
        QVERIFY(!log.contains(QStringLiteral("bbbb")));
        QVERIFY(!log.contains(QStringLiteral("cccc")));
        QVERIFY(velmora.isRunning());
    }

    // One Open call with a long list: the first few URLs are routed in order,
    // the rest dropped with one line, and a request made behind it is answered.
    void aLongListOfUrlsIsCutToTheFirstFew()
    {
        TestHttpServer service;
        VelmoraProcess velmora;
        QVERIFY2(startAtRest(velmora, service), qPrintable(velmora.log()));

        const QString prefix = QStringLiteral("velmora://auth/github-callback/");
        QStringList urls;
        for (int i = 0; i < 200000; ++i)
            urls.append(prefix + QString::number(i));
        QVERIFY(open(urls));
        QDBusMessage activate = QDBusMessage::createMethodCall(
            QStringLiteral("com.velmora.app"), QStringLiteral("/com/velmora/app"),
            QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
        activate << QVariantMap();
        QDBusPendingCallWatcher activated(QDBusConnection::sessionBus().asyncCall(activate, 120000));
        QSignalSpy answered(&activated, &QDBusPendingCallWatcher::finished);
        QVERIFY2(velmora.waitForLog(
                     QStringLiteral("Dropped 199992 URLs of one request (at most 8 are handled)"), 30000),
                 qPrintable(velmora.log().right(2000)));
        QVERIFY(answered.wait(120000));
        QVERIFY2(!activated.isError(), qPrintable(activated.error().message()));

        // Routed in order, each once; a later call is routed after them.
        const QString received = QStringLiteral("Received callback but no pending auth: ");
        QVERIFY(open({prefix + QStringLiteral("later")}));
        QVERIFY(velmora.waitForLog(received + prefix + QStringLiteral("later"), 30000));
        QStringList routed;
        for (const QString &line : velmora.log().split(QLatin1Char('\n'))) {
            if (const qsizetype at = line.indexOf(received + prefix); at >= 0)
                routed.append(line.mid(at + received.size() + prefix.size()));
        }
        QCOMPARE(routed, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                      QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"),
                                      QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("later")}));
        QCOMPARE(velmora.countLog(QStringLiteral("Dropped ")), 1);
    }
};

QTEST_GUILESS_MAIN(TestUrlRequestsE2E)
#include "tst_url_requests_e2e.moc"
