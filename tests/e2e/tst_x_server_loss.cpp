// The X server going away under a running velmora (a crashed or restarted
// session): it ends the way Qt ends an application whose display is gone, once,
// without a crash, whatever it was doing. Each round has an X server of its
// own, so the test desktop's stays up for everyone else.
#include "tests/e2e/signed_in_service.h"
#include "tests/e2e/velmora_process.h"

#include <QProcess>
#include <QTest>

#include <csignal>

class TestXServerLoss : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The global key monitor (main thread) and the pill's render thread both
    // meet the broken connection; with Xlib's way both called exit(), and the
    // main thread went on drawing through a dead connection.
    void losingTheXServerDuringAHeldRecordingEndsOnce()
    {
        SignedInService service(QStringLiteral("Never pasted."));
        for (int round = 0; round < 5; ++round) {
            QProcess xserver;
            xserver.start(QStringLiteral("Xvfb"),
                          {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("1280x800x24")});
            // It writes its display number once it accepts connections.
            QVERIFY(QTest::qWaitFor([&] { return xserver.canReadLine(); }, 20000));
            const QString display = QLatin1Char(':') + QString::fromLatin1(xserver.readLine().trimmed());

            VelmoraProcess velmora;
            service.prepare(velmora);
            velmora.setEnv(QStringLiteral("DISPLAY"), display);
            // The graphics users get: OpenGL, drawn on a render thread of its own.
            velmora.unsetEnv(QStringLiteral("QT_QUICK_BACKEND"));
            velmora.setEnv(QStringLiteral("QSG_RENDER_LOOP"), QStringLiteral("threaded"));
            QVERIFY(velmora.start());
            QVERIFY2(velmora.waitForLog(QStringLiteral("Engine started")), qPrintable(velmora.log()));

            QProcess xdotool;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), display);
            xdotool.setProcessEnvironment(env);
            xdotool.start(QStringLiteral("xdotool"),
                          {QStringLiteral("keydown"), QStringLiteral("Control_L")});
            QVERIFY(xdotool.waitForFinished(10000));
            QVERIFY2(velmora.waitForLog(QStringLiteral("Recording started")), qPrintable(velmora.log()));

            QCOMPARE(::kill(pid_t(xserver.processId()), SIGKILL), 0);
            xserver.waitForFinished(10000);
            QVERIFY2(velmora.process().waitForFinished(20000), qPrintable(velmora.log()));
            const QString log = velmora.log();
            const QString where = QStringLiteral("round %1:\n%2").arg(round).arg(log);
            // A crash (a signal, a core) is no normal exit; Qt's own ending is status 1.
            QVERIFY2(velmora.process().exitStatus() == QProcess::NormalExit, qPrintable(where));
            QVERIFY2(velmora.process().exitCode() == 1, qPrintable(where));
            // Xlib's own handler never ran (it exits from inside Xlib, from any thread), nor was
            // anything of the main thread's torn down from another one.
            QVERIFY2(!log.contains(QLatin1String("XIO:")), qPrintable(where));
            QVERIFY2(!log.contains(QLatin1String("X connection to")), qPrintable(where));
            QVERIFY2(!log.contains(QLatin1String("from another thread")), qPrintable(where));
            // Said once: by Qt when its event loop found the loss, by Velmora when one of its
            // connections met it first.
            QVERIFY2(log.count(QLatin1String("The X11 connection broke")) <= 1, qPrintable(where));
            QVERIFY2(log.count(QLatin1String("Lost the connection to the X server")) <= 1, qPrintable(where));
        }
    }
};

QTEST_GUILESS_MAIN(TestXServerLoss)
#include "tst_x_server_loss.moc"
