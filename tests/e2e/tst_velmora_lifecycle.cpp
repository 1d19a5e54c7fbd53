// The velmora executable as a user's session meets it: how it ends on the
// signals of a logout, kill or Ctrl+C, and where its log goes.
#include "tests/e2e/signed_in_service.h"
#include "tests/e2e/velmora_process.h"
#include "tests/support/x_root_connection.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <csignal>

namespace {

void xdotool(const QStringList &args)
{
    QProcess::execute(QStringLiteral("xdotool"), args);
}

// A velmora with the Control key as its hotkey and no session, whose calls to
// the service go nowhere.
std::unique_ptr<VelmoraProcess> velmora()
{
    auto process = std::make_unique<VelmoraProcess>();
    process->setSetting(QStringLiteral("selectedHotkey"), QStringLiteral("control"));
    process->setSetting(QStringLiteral("hasCompletedOnboarding"), QStringLiteral("true"));
    process->setSetting(QStringLiteral("autoLaunch"), QStringLiteral("false"));
    process->setEnv(QStringLiteral("VELMORA_SERVICE_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    process->setEnv(QStringLiteral("VELMORA_SECURE_TOKEN_HOST"), QStringLiteral("http://127.0.0.1:9"));
    return process;
}

} // namespace

class TestVelmoraLifecycle : public QObject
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
    // Ended at once, Velmora would stop nothing and hand the clipboard it owns
    // to no clipboard manager.
    void terminationSignalsEndItThroughTheEventLoop_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("received");
        QTest::addRow("SIGTERM") << int(SIGTERM) << "Received SIGTERM - quitting";
        QTest::addRow("SIGINT") << int(SIGINT) << "Received SIGINT - quitting";
    }

    void terminationSignalsEndItThroughTheEventLoop()
    {
        QFETCH(int, signalNumber);
        QFETCH(QString, received);
        auto app = velmora();
        QVERIFY(app->start());
        QVERIFY2(app->waitForLog(QStringLiteral("Engine started")), qPrintable(app->log()));

        QCOMPARE(::kill(pid_t(app->process().processId()), signalNumber), 0);
        QVERIFY2(app->process().waitForFinished(20000), qPrintable(app->log()));
        QCOMPARE(app->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->process().exitCode(), 0);
        const QString log = app->log();
        QVERIFY2(log.contains(received), qPrintable(log));
        QVERIFY2(log.lastIndexOf(QLatin1String("Engine stopped")) > log.indexOf(received), qPrintable(log));
        // The menu was never shown, so no quit observer was registered.
        QVERIFY2(!log.contains(QLatin1String("Engine stopped before exit")), qPrintable(log));
    }

    // Under XWayland the hotkey and the paste would fail without a word.
    void waylandSessionIsSaidAtStart_data()
    {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<bool>("said");
        QTest::addRow("wayland") << QStringLiteral("wayland") << true;
        QTest::addRow("x11") << QStringLiteral("x11") << false;
    }

    void waylandSessionIsSaidAtStart()
    {
        QFETCH(QString, sessionType);
        QFETCH(bool, said);
        auto app = velmora();
        app->setEnv(QStringLiteral("XDG_SESSION_TYPE"), sessionType);
        QVERIFY(app->start());
        QVERIFY2(app->waitForLog(QStringLiteral("Engine started")), qPrintable(app->log()));
        const QString line = QStringLiteral("Wayland session: the hotkey and pasting need an X11 session");
        QVERIFY2(said ? app->waitForLog(line) : !app->log().contains(line), qPrintable(app->log()));
    }

    void logReachesStderrWithoutAJournalOrATerminal()
    {
        if (QFile::exists(QStringLiteral("/run/systemd/journal/socket")))
            QSKIP("a journal runs here, which takes the log");
        auto app = velmora();
        app->unsetEnv(QStringLiteral("VELMORA_LOG_STDERR"));
        QVERIFY(app->start()); // its stderr is a pipe
        QVERIFY2(app->waitForLog(QStringLiteral("Engine started")), qPrintable(app->log()));
        QVERIFY(app->log().contains(QStringLiteral("Velmora " VELMORA_VERSION " starting")));
    }

    // Only words of a server or the user are hidden in the log; Velmora's own
    // messages, such as its reason for not transcribing, are shown.
    void itsOwnErrorMessagesAreShownInTheLog()
    {
        QTemporaryDir dir;
        const QString tone = dir.filePath(QStringLiteral("tone.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("sox"),
                                   {QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-r"),
                                    QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"), tone,
                                    QStringLiteral("synth"), QStringLiteral("1.5"), QStringLiteral("sine"),
                                    QStringLiteral("300"), QStringLiteral("vol"), QStringLiteral("0.5")}),
                 0);
        // Signed out the engine is stopped: a signed-in user whom the service
        // asks to slow down.
        SignedInService service{QString()};
        service.server.setReply(SignedInService::transcribePath,
                                ScriptedReply::json(429, QByteArray(R"({"error":"rate limited"})")));
        auto app = velmora();
        service.pointAtMe(*app);
        app->unsetEnv(QStringLiteral("VELMORA_LOG_PRIVATE"));
        QVERIFY(app->start());
        QVERIFY2(app->waitForLog(QStringLiteral("Engine started")), qPrintable(app->log()));

        xdotool({QStringLiteral("keydown"), QStringLiteral("Control_L")});
        QVERIFY2(app->waitForLog(QStringLiteral("Recording started")), qPrintable(app->log()));
        QCOMPARE(QProcess::execute(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=50"), tone}), 0);
        xdotool({QStringLiteral("keyup"), QStringLiteral("Control_L")});
        QVERIFY2(app->waitForLog(QStringLiteral("Transcription error: ")), qPrintable(app->log()));
        QVERIFY2(app->log().contains(QStringLiteral(
                     "Transcription error: Transcription failed: Too many requests. Please wait a moment.")),
                 qPrintable(app->log()));
    }
};

QTEST_GUILESS_MAIN(TestVelmoraLifecycle)
#include "tst_velmora_lifecycle.moc"
