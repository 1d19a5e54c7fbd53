// Records the headless desktop's microphone (the null sink's monitor) through
// AudioRecorder while known signals play into the sink.
#include "audio_signals.h"
#include "engine/audio_recorder.h"
#include "platform/audio/audio_factory.h"
#include "tests/support/log_capture.h"
#include "tests/support/sound_server.h"
#include "tests/support/sound_server_watch.h"
#include "tests/support/speech_match.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <cstring>

using namespace audio_signals;

namespace {

bool run(const QString &program, const QStringList &args, QByteArray *output = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))),
                 p.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = p.readAllStandardOutput();
    return true;
}

QVector<float> readFloats(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray raw = file.readAll();
    QVector<float> out(raw.size() / qsizetype(sizeof(float)));
    std::memcpy(out.data(), raw.constData(), size_t(out.size()) * sizeof(float));
    return out;
}

// The sound server's clients that are Velmora's connections, by index.
QSet<QString> velmoraClients()
{
    QByteArray listing;
    if (!run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("clients")}, &listing))
        return {};
    QSet<QString> clients;
    QString current;
    for (const QByteArray &line : listing.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(QLatin1String("Client #")))
            current = text.mid(8);
        else if (text == QLatin1String("application.name = \"Velmora\""))
            clients.insert(current);
    }
    return clients;
}

} // namespace

class TestAudioCapture : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_mic;
    QString m_sink;

    // Records while `paplay` plays the file; returns the samples.
    QVector<float> recordWhilePlaying(AudioRecorder &recorder, const QString &file, double *seconds,
                                      float *maxLevel)
    {
        float level = 0;
        QMetaObject::Connection c = connect(&recorder, &AudioRecorder::audioLevelChanged, this,
                                            [&] { level = std::max(level, recorder.audioLevel()); });
        const SoundServerWatch watch;
        QElapsedTimer clock;
        clock.start();
        recorder.startRecording();
        if (!recorder.isRecording())
            return {};
        // The stream opens without the recorder waiting for it: play once the
        // server captures for it, or the first syllables are lost.
        if (!QTest::qWaitFor([&] { return watch.outputCount() > 0; }, 10000))
            return {};
        QProcess player;
        QSignalSpy finished(&player, &QProcess::finished);
        // A second of buffer in the server keeps a busy machine from starving
        // the playback (an underrun would put silence into the signal).
        player.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=1000"), file});
        if (!finished.wait(20000) || player.exitCode() != 0)
            return {};
        QTest::qWait(300);
        const QVector<float> samples = recorder.stopRecording();
        *seconds = double(clock.nsecsElapsed()) / 1e9;
        disconnect(c);
        *maxLevel = level;
        return samples;
    }

    void restoreMicrophone()
    {
        QByteArray modules;
        run(QStringLiteral("pactl"),
            {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}, &modules);
        if (!modules.contains(m_mic.toUtf8() + '\t')) {
            run(QStringLiteral("pactl"),
                {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                 QStringLiteral("master=%1.monitor").arg(m_sink), QStringLiteral("source_name=%1").arg(m_mic),
                 QStringLiteral("source_properties=device.description=CIMic")});
        }
        run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), m_mic});
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_mic = qEnvironmentVariable("VELMORA_MIC");
        m_sink = qEnvironmentVariable("VELMORA_SINK");
        if (m_mic.isEmpty() || m_sink.isEmpty())
            QSKIP("needs the headless test desktop (scripts/test-desktop.sh)");
        // The first playback stream on a fresh null sink takes ~2.7 s to start and
        // stalls the monitor meanwhile (parec loses the same 2 s); play it once here.
        const QString silence = m_dir.filePath(QStringLiteral("silence.wav"));
        QVERIFY(
            run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                        QStringLiteral("-c"), QStringLiteral("2"), silence,
                                        QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("0.1")}));
        QVERIFY(run(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=50"), silence}));
    }

    void cleanup() { restoreMicrophone(); }

    void microphoneIsAuthorized()
    {
        auto authorization = createMicrophoneAuthorization();
        QCOMPARE(authorization->status(), MicrophoneAuthorizationStatus::authorized);
        QCOMPARE(QCoro::waitFor(authorization->requestAccess()), true);
    }

    // The permission checks and every recording share one connection to the
    // sound server: a press of the hotkey costs a stream, not a connection.
    void oneConnectionServesChecksAndRecordings()
    {
        auto authorization = createMicrophoneAuthorization();
        AudioRecorder recorder;
        QSet<QString> clients;
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(authorization->status(), MicrophoneAuthorizationStatus::authorized);
            recorder.startRecording();
            QVERIFY(recorder.isRecording());
            clients += velmoraClients();
            recorder.stopRecording();
        }
        QCOMPARE(authorization->status(), MicrophoneAuthorizationStatus::authorized);
        clients += velmoraClients();
        QCOMPARE(clients.size(), 1);
    }

    // A sound server that has stopped answering is never waited for: the check
    // gives what the connection last heard, and a recording still starts (and
    // records once the server is back).
    void stalledSoundServerIsNeverWaitedFor()
    {
        auto authorization = createMicrophoneAuthorization();
        AudioRecorder recorder;
        QCOMPARE(authorization->status(), MicrophoneAuthorizationStatus::authorized);
        {
            SoundServerFreeze freeze;
            QVERIFY(freeze.isActive());
            QCOMPARE(authorization->status(), MicrophoneAuthorizationStatus::authorized);
            recorder.startRecording();
            QVERIFY(recorder.isRecording());
            recorder.stopRecording();
            recorder.startRecording();
            QVERIFY(recorder.isRecording());
        }
        const QString tone = m_dir.filePath(QStringLiteral("stalled-tone.wav"));
        QVERIFY(run(QStringLiteral("sox"),
                    {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                     QStringLiteral("-c"), QStringLiteral("2"), tone, QStringLiteral("synth"),
                     QStringLiteral("0.5"), QStringLiteral("sine"), QStringLiteral("1000")}));
        float loudest = 0;
        connect(&recorder, &AudioRecorder::audioLevelChanged, this,
                [&] { loudest = std::max(loudest, recorder.audioLevel()); });
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=1000"), tone});
        QTRY_VERIFY_WITH_TIMEOUT(loudest > 0.1f, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(player.state() == QProcess::NotRunning, 10000);
        QVERIFY(recorder.stopRecording().size() > 1600);
    }

    void recordsATone()
    {
        const QString tone = m_dir.filePath(QStringLiteral("tone.wav"));
        QVERIFY(run(QStringLiteral("sox"),
                    {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                     QStringLiteral("-c"), QStringLiteral("2"), tone, QStringLiteral("synth"),
                     QStringLiteral("1.0"), QStringLiteral("sine"), QStringLiteral("1000"),
                     QStringLiteral("vol"), QStringLiteral("0.5")}));
        AudioRecorder recorder;
        LogCapture log;
        double seconds = 0;
        float maxLevel = 0;
        const QVector<float> samples = recordWhilePlaying(recorder, tone, &seconds, &maxLevel);
        QVERIFY2(!samples.isEmpty(), qPrintable(log.dump()));
        QVERIFY2(
            log.has(QtInfoMsg, "recorder", QStringLiteral("Recording started (native: 44100Hz -> 16000Hz)")),
            qPrintable(log.dump()));

        // As long as the recording ran, less the first buffer's latency.
        const double recorded = double(samples.size()) / 16000.0;
        QVERIFY2(recorded <= seconds + 0.05 && recorded > seconds - 0.3,
                 qPrintable(QStringLiteral("%1 s recorded in %2 s").arg(recorded).arg(seconds)));

        // The tone: one second long, amplitude 0.5, 1 kHz. Measured on loud 10 ms
        // windows, so that a playback underrun (which inserts silence) does not count.
        QVector<float> loud;
        for (qsizetype w = 0; w + 160 <= samples.size(); w += 160) {
            if (rms(samples.constData() + w, 160) > 0.25)
                loud.append(QVector<float>(samples.constBegin() + w, samples.constBegin() + w + 160));
        }
        const double toneSeconds = double(loud.size()) / 16000.0;
        QVERIFY2(std::abs(toneSeconds - 1.0) < 0.03, qPrintable(QString::number(toneSeconds)));
        const double toneRms = rms(loud.constData(), loud.size());
        QVERIFY2(std::abs(toneRms - 0.5 / std::sqrt(2.0)) < 0.01, qPrintable(QString::number(toneRms)));
        const double f = medianFrequency(samples.constData(), samples.size(), 16000.0);
        QVERIFY2(std::abs(f - 1000.0) < 2.0, qPrintable(QString::number(f)));

        // The RMS covers the whole recording, silence included.
        QVERIFY(std::abs(recorder.lastRecordingRMS() - rms(samples.constData(), samples.size())) < 1e-5);
        // The level of a 0.354 RMS buffer is ln(1 + 12 rms) / ln 13, raised above 0.5.
        QVERIFY2(std::abs(maxLevel - AudioRecorder::audioLevelForRMS(0.3536f)) < 0.02f,
                 qPrintable(QString::number(maxLevel)));
        QCOMPARE(recorder.audioLevel(), 0.0f);
    }

    // Finished as the key goes up, a recording holds what the microphone had
    // until then: also what the sound server still held for its stream, the
    // part of a tap buffer not yet full and what the resampler still held.
    // The tone's end in the recording is where the sink had played it to when
    // the finish began: 5 ms for the onset and resampler edges, 15 more for
    // the sound server's own scheduling on a busy machine (a recording cut at
    // the release lost 40 to 50).
    void finishingKeepsTheEndOfTheHold()
    {
        constexpr double toneStartMs = 300;
        for (int round = 0; round < 3; ++round) {
            AudioRecorder recorder;
            SoundServerWatch watch;
            QVERIFY(watch.isConnected());
            recorder.startRecording();
            QVERIFY(recorder.isRecording());
            QVERIFY(watch.waitForOutputs(0, 10000));
            QVERIFY(watch.startTone(toneStartMs, 1000, 0.5f));
            // A different moment within a buffer each round.
            const double until = toneStartMs + 60 + 7 * round;
            QTRY_VERIFY_WITH_TIMEOUT(watch.tonePlayedMs() >= until, 10000);
            const double played = watch.tonePlayedMs();
            const std::optional<QVector<float>> samples = QCoro::waitFor(recorder.finishRecording());
            QVERIFY(samples);
            qsizetype onset = 0;
            while (onset < samples->size() && std::abs((*samples)[onset]) < 0.1f)
                ++onset;
            const double toneInRecordingMs = double(samples->size() - onset) / 16.0;
            QVERIFY2(toneInRecordingMs >= played - toneStartMs - 20,
                     qPrintable(QStringLiteral("round %1: %2 ms of tone recorded, %3 ms played")
                                    .arg(round)
                                    .arg(toneInRecordingMs)
                                    .arg(played - toneStartMs)));
        }
    }

    void recordsSpeech()
    {
        const QString speech = m_dir.filePath(QStringLiteral("speech.wav"));
        const QString reference = m_dir.filePath(QStringLiteral("reference.f32"));
        QVERIFY(run(QStringLiteral("espeak-ng"),
                    {QStringLiteral("-w"), speech, QStringLiteral("Velmora turns what you say into text.")}));
        // The same speech resampled to 16 kHz by another resampler, as the reference.
        QVERIFY(run(QStringLiteral("sox"),
                    {speech, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                     QStringLiteral("1"), QStringLiteral("-e"), QStringLiteral("floating-point"),
                     QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-t"), QStringLiteral("raw"),
                     reference}));
        const QVector<float> expected = readFloats(reference);
        QVERIFY(expected.size() > 16000);

        AudioRecorder recorder;
        double seconds = 0;
        float maxLevel = 0;
        const QVector<float> samples = recordWhilePlaying(recorder, speech, &seconds, &maxLevel);
        QVERIFY(samples.size() > expected.size());
        QVERIFY(recorder.lastRecordingRMS() > 0.002f); // loud enough for the engine to transcribe
        QVERIFY(maxLevel > 0.1f);
        QVector<double> correlations = windowCorrelations(samples, expected);
        QVERIFY(correlations.size() >= 4);
        const QString figures = QStringLiteral("window correlations: %1").arg([&] {
            QStringList l;
            for (double c : correlations)
                l << QString::number(c, 'f', 3);
            return l.join(QLatin1Char(' '));
        }());
        std::sort(correlations.begin(), correlations.end());
        // Most windows match closely (0.93 to 1.0 here, by the two grids' sub-sample
        // offset); one may straddle an inserted gap.
        QVERIFY2(correlations[correlations.size() / 2] > 0.9, qPrintable(figures));
        QVERIFY2(correlations[1] > 0.8, qPrintable(figures));
    }

    void losingTheMicrophoneInterrupts_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addRow("source removed") << QStringLiteral("unload");
        QTest::addRow("default source switched") << QStringLiteral("switch");
    }

    void losingTheMicrophoneInterrupts()
    {
        QFETCH(QString, change);
        AudioRecorder recorder;
        int calls = 0;
        QThread *thread = nullptr;
        recorder.onAudioInterrupted = [&] {
            ++calls;
            thread = QThread::currentThread();
        };
        LogCapture log;
        recorder.startRecording();
        QVERIFY(recorder.isRecording());
        QTest::qWait(200);
        QCOMPARE(calls, 0);

        if (change == QLatin1String("unload")) {
            QByteArray modules;
            QVERIFY(run(QStringLiteral("pactl"),
                        {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")},
                        &modules));
            QString id;
            for (const QByteArray &line : modules.split('\n')) {
                if (line.contains("module-remap-source") && line.contains("source_name=" + m_mic.toUtf8()))
                    id = QString::fromUtf8(line.split('\t').value(0));
            }
            QVERIFY(!id.isEmpty());
            QVERIFY(run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), id}));
        } else {
            QVERIFY(run(QStringLiteral("pactl"),
                        {QStringLiteral("set-default-source"), m_sink + QStringLiteral(".monitor")}));
        }

        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
        QCOMPARE(thread, QThread::currentThread());
        QVERIFY(log.has(QtCriticalMsg, "recorder",
                        QStringLiteral("Audio configuration changed mid-recording - interrupting")));
        QVERIFY(recorder.isRecording()); // until the owner reacts
        QTest::qWait(200);
        QCOMPARE(calls, 1);
        recorder.stopRecording();
        QVERIFY(!recorder.isRecording());

        // Back on the restored microphone, recording works again.
        restoreMicrophone();
        recorder.startRecording();
        QVERIFY(recorder.isRecording());
        QTest::qWait(200);
        QVERIFY(!recorder.stopRecording().isEmpty());
        QCOMPARE(calls, 1);
    }
};

QTEST_MAIN(TestAudioCapture)
#include "tst_audio_capture.moc"
