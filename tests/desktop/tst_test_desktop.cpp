// Proves the headless test desktop: each of its services used for real.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cmath>

namespace {

class KeyWindow : public QWidget
{
public:
    // Qt key codes received, in the order they were pressed.
    QList<int> pressed;

protected:
    void keyPressEvent(QKeyEvent *event) override { pressed.append(event->key()); }
};

QByteArray run(const QString &program, const QStringList &args, const QByteArray &input = {},
               int *exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    // The default input is a null QByteArray, so stdin is written and closed only when input is
    // given; secret-tool store reads the secret from stdin until it is closed.
    if (!input.isNull()) {
        p.write(input);
        p.closeWriteChannel();
    }
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}

} // namespace

class TestTestDesktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keyEventReachesAnXClient()
    {
        QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
        KeyWindow window;
        window.resize(200, 100);
        window.show();
        window.activateWindow();
        // xdotool sends keys to the focused window, so the window must be active first.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("a")});
        // The key event arrives asynchronously, so the check polls.
        QTRY_VERIFY(window.pressed.contains(Qt::Key_A));
    }

    void secretIsStoredAndReadBack()
    {
        int rc = -1;
        run(QStringLiteral("secret-tool"),
            {QStringLiteral("store"), QStringLiteral("--label=probe"), QStringLiteral("service"),
             QStringLiteral("velmora-probe"), QStringLiteral("account"), QStringLiteral("probe")},
            "s3cret value", &rc);
        QCOMPARE(rc, 0);
        const QByteArray value =
            run(QStringLiteral("secret-tool"),
                {QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("velmora-probe"),
                 QStringLiteral("account"), QStringLiteral("probe")});
        QCOMPARE(value, QByteArray("s3cret value"));
    }

    void toneIsPlayedIntoTheSinkAndRecorded()
    {
        QTemporaryDir dir;
        const QString tone = dir.filePath(QStringLiteral("tone.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("sox"),
                                   {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                    QStringLiteral("-c"), QStringLiteral("2"), tone, QStringLiteral("synth"),
                                    QStringLiteral("1.5"), QStringLiteral("sine"), QStringLiteral("440"),
                                    QStringLiteral("vol"), QStringLiteral("0.5")}),
                 0);
        QProcess rec;
        // Records from the source named by VELMORA_MIC as raw 16 kHz mono signed 16-bit samples;
        // the waits before and after playback make recording cover the whole tone.
        rec.start(QStringLiteral("parec"),
                  {QStringLiteral("--device=") + qEnvironmentVariable("VELMORA_MIC"),
                   QStringLiteral("--latency-msec=20"), QStringLiteral("--format=s16le"),
                   QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"), QStringLiteral("--raw")});
        QVERIFY(rec.waitForStarted());
        QTest::qWait(300);
        QCOMPARE(QProcess::execute(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=50"), tone}), 0);
        QTest::qWait(300);
        rec.terminate();
        QVERIFY(rec.waitForFinished());
        const QByteArray raw = rec.readAllStandardOutput();
        const auto *s = reinterpret_cast<const qint16 *>(raw.constData());
        const qsizetype n = raw.size() / 2;
        // More than 16000 samples means over one second was recorded.
        QVERIFY2(n > 16000, qPrintable(QString::number(n)));
        // Count zero crossings of the loud part: 440 Hz gives 880 a second.
        qsizetype loud = 0, crossings = 0;
        for (qsizetype i = 1; i < n; ++i) {
            if (std::abs(s[i]) > 3000)
                ++loud;
            // A sign change counts only if the step exceeds 200, which keeps noise near zero from
            // adding crossings.
            if ((s[i - 1] < 0) != (s[i] < 0) && std::abs(s[i] - s[i - 1]) > 200)
                ++crossings;
        }
        const double seconds =
            double(loud) / 16000.0 * 1.4; // about 70 % of a sine's samples are above 3000/16384
        QVERIFY2(seconds > 1.0, qPrintable(QString::number(seconds)));
        // Each cycle crosses zero twice, so 1320 crossings over the 1.5-second tone give 440 Hz.
        const double frequency = double(crossings) / 2.0 / 1.5;
        QVERIFY2(std::abs(frequency - 440.0) < 30.0, qPrintable(QString::number(frequency)));
    }

    void dbusNameIsOwned()
    {
        const QString name = QStringLiteral("com.velmora.TestDesktopProbe");
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // The name is claimed on this process's connection, and a separate dbus-send process then
        // asks the bus daemon whether it has an owner.
        QVERIFY(QDBusConnection::sessionBus().registerService(name));
        int rc = -1;
        const QByteArray reply =
            run(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                 QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name},
                {}, &rc);
        QCOMPARE(rc, 0);
        // --print-reply prints the answer as text, which contains "boolean true" when the name is
        // owned.
        QVERIFY2(reply.contains("boolean true"), reply.constData());
    }
};

QTEST_MAIN(TestTestDesktop)
#include "tst_test_desktop.moc"
