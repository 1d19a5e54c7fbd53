// The recorder's tap path with synthetic native buffers from a fake input and
// the real libsoxr converter; the real PulseAudio input without a server.
#include "audio_signals.h"
#include "engine/audio_recorder.h"
#include "platform/audio/audio_factory.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_audio_backend.h"
#include "tests/support/log_capture.h"
#include "tests/support/sound_server.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <thread>

using namespace audio_signals;

namespace {

// The tap buffer length in frames that every pushed buffer and expected count here is built from.
// The 16 kHz row of outputFrameCount_data (1024 in, 1024 out) shows it is 1024.
constexpr qsizetype tapFrames = AudioRecorder::tapBufferFrames;

// Pushes `seconds` of a sine in tap-sized buffers; returns the number of buffers.
int pushSine(FakeAudioInput &input, double seconds, double frequency, const QVector<float> &amplitudes,
             qsizetype *frame = nullptr)
{
    // The fake input's native rate decides how many frames make up the requested seconds.
    const double rate = input.nativeFormat().sampleRate;
    // Rounded up to whole tap buffers, so slightly more than `seconds` may be pushed. For example,
    // 2.0 s at 48 kHz is 96000 / 1024 = 93.75, which gives 94 buffers.
    const auto buffers = int(std::ceil(seconds * rate / double(tapFrames)));
    // A caller that passes `frame` continues from its running frame index, so several calls form
    // one unbroken signal. Without it each call starts at 0.
    qsizetype start = frame ? *frame : 0;
    for (int b = 0; b < buffers; ++b) {
        // A refused push ends the loop early and returns how many buffers were accepted. `*frame`
        // is then left as it was on entry.
        if (!input.push(sine(tapFrames, rate, frequency, amplitudes, start)))
            return b;
        // Each accepted buffer advances the start by one tap buffer, keeping the phase continuous
        // across buffers.
        start += tapFrames;
    }
    // Only a completed run writes the advanced index back.
    if (frame)
        *frame = start;
    // Equals the number of buffers actually delivered, which callers use to compute the expected
    // output length.
    return buffers;
}

// The first sample above the 0.002 threshold, the same cut the recorder's "loud range" log uses.
// Gives -1 when no sample passes.
qsizetype firstLoud(const QVector<float> &samples)
{
    // Scans forward, so leading silence or resampler onset is skipped.
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > 0.002f)
            return i;
    }
    // -1 is the value silentRecordingHasNoLoudRange expects for a recording with nothing loud.
    return -1;
}

// Mirror of firstLoud from the end: the last sample above 0.002, or -1.
qsizetype lastLoud(const QVector<float> &samples)
{
    // Walks backward from the final sample; an empty vector starts at -1 and skips the loop.
    for (qsizetype i = samples.size() - 1; i >= 0; --i) {
        if (std::abs(samples[i]) > 0.002f)
            return i;
    }
    return -1;
}

// Rebuilds the recorder's stop log line so tests can compare it exactly. Duration is count / 16000
// to one decimal, so 960000 samples gives "60.0s", and the RMS has four decimals.
QString stopLine(qsizetype count, float rms, qsizetype first, qsizetype last)
{
    // The duration and RMS go through one two-argument arg call so neither result is re-scanned
    // for placeholders.
    return QStringLiteral("Recording stopped. Captured %1 samples (%2s), RMS: %3, loud range: %4..%5")
        .arg(count)
        .arg(QString::number(double(count) / 16000.0, 'f', 1), QString::number(double(rms), 'f', 4))
        .arg(first)
        .arg(last);
}

} // namespace

// Drives AudioRecorder against FakeAudioBackend. Tests push synthetic native buffers, then check
// the 16 kHz mono output, the level signal, the log lines and start, stop and finish ordering.
class TestAudioRecorder : public QObject
{
    Q_OBJECT

    std::shared_ptr<FakeAudioBackend> m_backend;
    // Rebuilt for every test function by init, so no state carries from one test to the next.
    std::unique_ptr<AudioRecorder> m_recorder;

private Q_SLOTS:
    void init()
    {
        // The backend must exist first because the recorder is constructed from it.
        m_backend = std::make_shared<FakeAudioBackend>();
        // Each test gets a recorder with no prior recording, RMS or level.
        m_recorder = std::make_unique<AudioRecorder>(m_backend);
    }

    void cleanup()
    {
        // The recorder is destroyed before the test's backend reference is dropped.
        m_recorder.reset();
        m_backend.reset();
    }

    // Output length is frames * 16000 / rate, rounded down. For example, 1024 at 48 kHz gives
    // 341.33, so 341; at 44.1 kHz it gives 371.5, so 371; 2 frames at 48 kHz give 0.67, so 0.
    void outputFrameCount_data()
    {
        QTest::addColumn<qsizetype>("frames");
        QTest::addColumn<double>("rate");
        QTest::addColumn<qsizetype>("expected");
        QTest::addRow("48 kHz") << tapFrames << 48000.0 << qsizetype(341);
        QTest::addRow("44.1 kHz") << tapFrames << 44100.0 << qsizetype(371);
        QTest::addRow("16 kHz") << tapFrames << 16000.0 << qsizetype(1024);
        QTest::addRow("8 kHz") << tapFrames << 8000.0 << qsizetype(2048);
        QTest::addRow("too short to yield a frame") << qsizetype(2) << 48000.0 << qsizetype(0);
    }

    // Checks the static count alone, with no recording running.
    void outputFrameCount()
    {
        QFETCH(qsizetype, frames);
        QFETCH(double, rate);
        QFETCH(qsizetype, expected);
        QCOMPARE(AudioRecorder::outputFrameCount(frames, rate), expected);
    }

    // Rows cover downsampling, 16 kHz passthrough, upsampling from 8 kHz and one to four channels.
    void tapBuffersBecome16kHzMono_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QVector<float>>("amplitudes"); // per channel; the mono mix is their mean
        QTest::addRow("48 kHz stereo") << 48000.0 << QVector<float>{0.6f, 0.2f};
        QTest::addRow("44.1 kHz stereo") << 44100.0 << QVector<float>{0.2f, 0.6f};
        QTest::addRow("44.1 kHz mono") << 44100.0 << QVector<float>{0.4f};
        QTest::addRow("96 kHz four channels") << 96000.0 << QVector<float>{0.4f, 0.4f, 0.8f, 0.0f};
        QTest::addRow("16 kHz mono") << 16000.0 << QVector<float>{0.4f};
        QTest::addRow("8 kHz mono") << 8000.0 << QVector<float>{0.4f};
    }

    // Sets the fake's native format from the row, with one channel per amplitude. The recorder
    // must then mix to mono and convert to 16 kHz.
    void tapBuffersBecome16kHzMono()
    {
        QFETCH(double, rate);
        QFETCH(QVector<float>, amplitudes);
        // Taken from the fake backend when startRecording creates its input.
        m_backend->format = AudioFormat{rate, quint32(amplitudes.size())};
        LogCapture log;
        m_recorder->startRecording();
        QVERIFY(m_recorder->isRecording());
        // The input the fake backend created for this start; tests push buffers through it.
        QVERIFY(m_backend->lastInput);
        // The recorder must ask the input for taps of exactly tapFrames frames.
        QCOMPARE(m_backend->lastInput->tapFrames(), tapFrames);
        // The device name and native format are logged before the start line.
        QVERIFY(log.has(QtInfoMsg, "recorder",
                        QStringLiteral("Input: Fake Microphone, native format: %1Hz %2ch")
                            .arg(qint64(rate))
                            .arg(amplitudes.size())));
        // The start line names the native rate the converter runs from.
        QVERIFY(log.has(QtInfoMsg, "recorder",
                        QStringLiteral("Recording started (native: %1Hz -> 16000Hz)").arg(qint64(rate))));

        // Two seconds of 440 Hz; the returned buffer count sizes the expected output.
        const int buffers = pushSine(*m_backend->lastInput, 2.0, 440.0, amplitudes);
        // A synchronous stop returns everything converted so far.
        const QVector<float> samples = m_recorder->stopRecording();
        QVERIFY(!m_recorder->isRecording());

        // The resampler holds back its filter delay (up to 0.12 s from 8 kHz);
        // nothing else is lost or made up.
        const double expected = double(buffers) * double(tapFrames) * 16000.0 / rate;
        // The upper bound forbids invented samples. The lower bound allows up to 0.12 s (1920
        // samples) of resampler delay. At 48 kHz: 94 * 1024 / 3 = 32085.3 expected.
        QVERIFY2(samples.size() <= expected && samples.size() > expected - 16000 * 0.12,
                 qPrintable(QStringLiteral("%1 of %2").arg(samples.size()).arg(expected)));

        // The mono mix is the channel mean. For example, {0.6, 0.2} gives 0.4, whose sine RMS is
        // 0.4 / √2 ≈ 0.283.
        double mean = 0;
        for (float a : amplitudes)
            mean += a;
        mean /= double(amplitudes.size());
        // The first 1600 output samples (0.1 s) are left out so the resampler's onset does not
        // lower the measured RMS.
        const double tail = rms(samples.constData() + 1600, samples.size() - 1600);
        QVERIFY2(std::abs(tail - mean / std::sqrt(2.0)) < 0.01, qPrintable(QString::number(tail)));
        // The pitch must survive conversion within half a hertz.
        const double f = frequency(samples.constData(), samples.size(), 16000.0);
        QVERIFY2(std::abs(f - 440.0) < 0.5, qPrintable(QString::number(f)));

        // lastRecordingRMS is the RMS over all returned samples, not only the loud ones.
        QVERIFY(std::abs(m_recorder->lastRecordingRMS() - rms(samples.constData(), samples.size())) < 1e-6);
        // The stop line reports the loud range found by the same 0.002 threshold as the helpers
        // above.
        QVERIFY2(log.has(QtInfoMsg, "recorder",
                         stopLine(samples.size(), m_recorder->lastRecordingRMS(), firstLoud(samples),
                                  lastLoud(samples))),
                 qPrintable(log.dump()));
    }

    // Keeps only the most recent 60 s of a longer recording.
    void longRecordingsKeepTheLastSixtySeconds()
    {
        // Mono at 48 kHz makes three input frames per output sample, which the `frame / 3`
        // arithmetic below relies on.
        m_backend->format = AudioFormat{48000, 1};
        LogCapture log;
        m_recorder->startRecording();
        FakeAudioInput &input = *m_backend->lastInput;
        qsizetype frame = 0;
        // 1 s at 1 kHz that must be dropped, 60 s of near silence, then 1 s at 500 Hz.
        pushSine(input, 1.0, 1000.0, {0.5f}, &frame);
        // Amplitude 0.001 stays under the 0.002 loud threshold, so only the two outer tones count
        // as loud.
        pushSine(input, 60.0, 200.0, {0.001f}, &frame);
        // Running totals after the three calls: 47 + 2813 + 47 = 2907 buffers, which is 2976768
        // frames.
        pushSine(input, 1.0, 500.0, {0.5f}, &frame);
        const QVector<float> samples = m_recorder->stopRecording();

        // Exactly 60 s at 16 kHz survive out of about 62 s pushed.
        QCOMPARE(samples.size(), 960000);
        // The first 58 s kept must be the quiet tone only, which proves the 1 kHz second was
        // dropped.
        QVERIFY2(peak(samples.constData(), 16000 * 58) < 0.002f,
                 qPrintable(QString::number(peak(samples.constData(), 16000 * 58))));
        // The last 0.75 s (12000 samples) must be the 500 Hz tone.
        const float *lastSecond = samples.constData() + samples.size() - 12000;
        QVERIFY(std::abs(frequency(lastSecond, 12000, 16000.0) - 500.0) < 1.0);
        // Loud positions count from the start of the recording, the dropped part included.
        const qsizetype written = qsizetype(double(frame) / 3.0);
        // The stop line is the recorder's final log message.
        const QString line = log.messages("recorder").last();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^Recording stopped\\. Captured 960000 samples \\(60\\.0s\\), "
                                              "RMS: 0\\.[0-9]{4}, loud range: ([0-9]+)\\.\\.([0-9]+)$"))
                .match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // The first loud sample is the 1 kHz tone at the very start, even though that part was
        // dropped from the result.
        QVERIFY2(match.captured(1).toLongLong() < 50, qPrintable(line));
        // The last loud position counts every sample written since the start. For example, 2976768
        // / 3 = 992256, not the 960000 kept.
        QVERIFY2(std::abs(match.captured(2).toLongLong() - written) < 500, qPrintable(line));
    }

    // An amplitude of 0.0015 stays below 0.002 throughout, so both loud positions are -1.
    void silentRecordingHasNoLoudRange()
    {
        LogCapture log;
        m_recorder->startRecording();
        pushSine(*m_backend->lastInput, 1.0, 200.0, {0.0015f, 0.0015f});
        const QVector<float> samples = m_recorder->stopRecording();
        QVERIFY(!samples.isEmpty());
        // RMS near 0.0011, well below the loud threshold.
        QVERIFY(m_recorder->lastRecordingRMS() < 0.002f);
        QVERIFY2(
            log.has(QtInfoMsg, "recorder", stopLine(samples.size(), m_recorder->lastRecordingRMS(), -1, -1)),
            qPrintable(log.dump()));
    }

    // For these rows, an RMS below 0.005 gives 0; otherwise the level is ln(1 + 12·rms) / ln 13.
    // For example, 0.1 gives ln 2.2 / ln 13 = 0.3074. At 0.5 the formula gives 0.7586, but the
    // level is 0.9139, and full scale caps at 1.
    void levelCurve_data()
    {
        QTest::addColumn<float>("rms");
        QTest::addColumn<float>("level");
        QTest::addRow("below the floor") << 0.004f << 0.0f;
        QTest::addRow("at the floor") << 0.005f << 0.0227f;
        QTest::addRow("quiet speech") << 0.02f << 0.0839f;
        QTest::addRow("speech") << 0.1f << 0.3074f;
        QTest::addRow("loud, raised") << 0.5f << 0.9139f;
        QTest::addRow("full scale, capped") << 1.0f << 1.0f;
    }

    // Checks the static curve, then the same value as delivered through a live tap.
    void levelCurve()
    {
        // Fetched as float to match the level API's float arithmetic.
        QFETCH(float, rms);
        QFETCH(float, level);
        QVERIFY2(std::abs(AudioRecorder::audioLevelForRMS(rms) - level) < 1e-4f,
                 qPrintable(QString::number(AudioRecorder::audioLevelForRMS(rms))));

        // Through the tap: the level comes from the first channel of the native buffer.
        m_recorder->startRecording();
        // The input created by this test's start.
        FakeAudioInput &input = *m_backend->lastInput;
        // A level none of the rows has, so that every row changes it.
        QVERIFY(input.push(QVector<float>(tapFrames * 2, 0.25f)));
        // The level arrives on the main thread asynchronously, so the test polls until the priming
        // buffer shows.
        QTRY_VERIFY(m_recorder->audioLevel() > 0.5f);
        QVector<float> buffer(tapFrames * 2);
        // The first channel alternates ±rms, so its RMS is exactly the row's value. The constant
        // 0.9 in the second channel would give a different level if it were read.
        for (qsizetype i = 0; i < tapFrames; ++i) {
            buffer[2 * i] = (i % 2) ? rms : -rms;
            buffer[2 * i + 1] = 0.9f;
        }
        // The spy is created after priming, so it only sees the change caused by the next buffer.
        QSignalSpy spy(m_recorder.get(), &AudioRecorder::audioLevelChanged);
        QVERIFY(input.push(buffer));
        // Waits for the queued level delivery.
        QVERIFY(spy.wait(2000));
        QVERIFY2(std::abs(m_recorder->audioLevel() - level) < 1e-4f,
                 qPrintable(QString::number(m_recorder->audioLevel())));
        m_recorder->stopRecording();
        // Stopping resets the level to 0.
        QCOMPARE(m_recorder->audioLevel(), 0.0f);
    }

    // A level already computed for a buffer at stop time must never be published.
    void levelOfABufferInFlightAtStopIsDropped()
    {
        m_recorder->startRecording();
        QSignalSpy spy(m_recorder.get(), &AudioRecorder::audioLevelChanged);
        // Pushed immediately before the stop, so its level is still queued.
        QVERIFY(m_backend->lastInput->push(QVector<float>(tapFrames * 2, 0.5f)));
        m_recorder->stopRecording();
        QCOMPARE(spy.count(), 0); // the level is still on its way to the main thread
        // Gives any queued delivery time to arrive; it must be discarded rather than applied.
        QTest::qWait(50);
        QCOMPARE(m_recorder->audioLevel(), 0.0f);
        QCOMPARE(spy.count(), 0);
    }

    // A stop with nothing recording returns empty and touches no state.
    void stopWhileIdleReturnsNothing()
    {
        LogCapture log;
        QSignalSpy recordingSpy(m_recorder.get(), &AudioRecorder::isRecordingChanged);
        QVERIFY(m_recorder->stopRecording().isEmpty());
        // Before any recording the RMS is 0.
        QCOMPARE(m_recorder->lastRecordingRMS(), 0.0f);

        m_recorder->startRecording();
        pushSine(*m_backend->lastInput, 0.5, 300.0, {0.3f, 0.3f});
        QVERIFY(!m_recorder->stopRecording().isEmpty());
        const float rms = m_recorder->lastRecordingRMS();
        QVERIFY(rms > 0.1f);
        // One signal for the start and one for the stop.
        QCOMPARE(recordingSpy.count(), 2);
        const int lines = log.lines().size();

        // A repeated stop keeps the previous RMS, emits nothing and logs nothing.
        QVERIFY(m_recorder->stopRecording().isEmpty());
        QCOMPARE(m_recorder->lastRecordingRMS(), rms);
        QCOMPARE(recordingSpy.count(), 2);
        QCOMPARE(log.lines().size(), lines);
    }

    // The news that the tail has arrived may come twice before the first is
    // delivered (the input finishing twice, a stop meanwhile): the finish ends
    // once, and what was queued behind the first news finds it over.
    void finishEndsOnceWhenToldTwice_data()
    {
        // True queues a stop to run while the finish is waiting.
        QTest::addColumn<bool>("stoppedMeanwhile");
        QTest::addRow("the input finishes twice") << false;
        QTest::addRow("a stop on its way") << true;
    }

    // A finish must complete once, even if its completion is triggered twice.
    void finishEndsOnceWhenToldTwice()
    {
        QFETCH(bool, stoppedMeanwhile);
        m_recorder->startRecording();
        FakeAudioInput &input = *m_backend->lastInput;
        pushSine(input, 0.5, 300.0, {0.3f, 0.3f});

        // finishRecording returns a task that completes only once the tail has arrived.
        QCoro::Task<std::optional<QVector<float>>> finish = m_recorder->finishRecording();
        // The queued stop runs when waitFor turns the event loop, before the finish completes.
        if (stoppedMeanwhile)
            QMetaObject::invokeMethod(
                m_recorder.get(), [this] { m_recorder->stopRecording(); }, Qt::QueuedConnection);
        else
            Q_EMIT input.finished();
        const std::optional<QVector<float>> samples = QCoro::waitFor(finish);
        // A stop that overtakes the finish yields no samples.
        QCOMPARE(samples.has_value(), !stoppedMeanwhile);
        // Half a second at 48 kHz is 24 buffers, so 24576 / 3 = 8192 samples, less the resampler
        // delay.
        QVERIFY(!samples || samples->size() > 7000);

        // Delivers any completion still queued so it finds the finish already over.
        QVERIFY(deliverPostedEvents());
        QVERIFY(!m_recorder->isRecording());
    }

    // A start while already recording creates no second input.
    void secondStartIsIgnored()
    {
        LogCapture log;
        m_recorder->startRecording();
        m_recorder->startRecording();
        QCOMPARE(m_backend->inputsCreated, 1);
        // Only one start line; the fake's default format is 48 kHz.
        QCOMPARE(log.count(QStringLiteral("Recording started (native: 48000Hz -> 16000Hz)"), "recorder"), 1);
    }

    // A new recording returns none of the previous recording's samples.
    void eachRecordingStartsEmpty()
    {
        m_recorder->startRecording();
        pushSine(*m_backend->lastInput, 0.5, 300.0, {0.3f, 0.3f});
        QVERIFY(!m_recorder->stopRecording().isEmpty());
        m_recorder->startRecording();
        // Each start opens a fresh input.
        QCOMPARE(m_backend->inputsCreated, 2);
        // Nothing was pushed, so both the samples and the RMS are empty again.
        QVERIFY(m_recorder->stopRecording().isEmpty());
        QCOMPARE(m_recorder->lastRecordingRMS(), 0.0f);
    }

    void startFailures_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<QString>("deviceName");
        QTest::addColumn<bool>("converterFails");
        QTest::addColumn<QString>("startFailure");
        QTest::addColumn<QStringList>("expectedLines"); // the recorder's lines, in order
        // Rows fail at each step in turn: format, converter, then the input's start.
        QTest::addRow("no device") << AudioFormat{0, 0} << QString() << false << QString()
                                   << QStringList{QStringLiteral("Input: unknown, native format: 0Hz 0ch"),
                                                  QStringLiteral("Invalid input format - no audio device?")};
        QTest::addRow("no channels") << AudioFormat{48000, 0} << QStringLiteral("Odd") << false << QString()
                                     << QStringList{
                                            QStringLiteral("Input: Odd, native format: 48000Hz 0ch"),
                                            QStringLiteral("Invalid input format - no audio device?")};
        QTest::addRow("no converter") << AudioFormat{48000, 2} << QStringLiteral("Mic") << true << QString()
                                      << QStringList{QStringLiteral("Input: Mic, native format: 48000Hz 2ch"),
                                                     QStringLiteral("Failed to create audio converter")};
        QTest::addRow("does not start")
            << AudioFormat{44100, 1} << QStringLiteral("Mic") << false
            << QStringLiteral("Device or resource busy")
            << QStringList{QStringLiteral("Input: Mic, native format: 44100Hz 1ch"),
                           QStringLiteral("Failed to start: Device or resource busy")};
    }

    // A failed start leaves the recorder idle and releases what it created.
    void startFailures()
    {
        QFETCH(AudioFormat, format);
        QFETCH(QString, deviceName);
        QFETCH(bool, converterFails);
        QFETCH(QString, startFailure);
        QFETCH(QStringList, expectedLines);
        m_backend->format = format;
        m_backend->deviceName = deviceName;
        m_backend->converterFails = converterFails;
        m_backend->startFailure = startFailure;

        LogCapture log;
        QSignalSpy spy(m_recorder.get(), &AudioRecorder::isRecordingChanged);
        m_recorder->startRecording();
        // Exactly the input line and then one error line, in that order.
        QCOMPARE(log.messages("recorder"), expectedLines);
        // The failure is logged as critical.
        QCOMPARE(log.lines().last().type, QtCriticalMsg);
        QVERIFY(!m_recorder->isRecording());
        // No isRecordingChanged signal, because recording never began.
        QCOMPARE(spy.count(), 0);
        // The input the failed start created is no longer held.
        QVERIFY(!m_backend->lastInput); // dropped
        // No tap is left installed on the input.
        QCOMPARE(m_backend->tapsLeftInstalled, 0);
        QVERIFY(m_recorder->stopRecording().isEmpty());

        // The next attempt starts afresh.
        m_backend->format = AudioFormat{48000, 2};
        m_backend->converterFails = false;
        m_backend->startFailure.clear();
        m_recorder->startRecording();
        QVERIFY(m_recorder->isRecording());
    }

    // Each failed conversion loses only its own buffer, and recording continues.
    void conversionErrorLosesOnlyThatBuffer()
    {
        m_backend->conversionError = QStringLiteral("bad input");
        LogCapture log;
        m_recorder->startRecording();
        // 3 * 1024 / 48000 s is exactly three tap buffers.
        pushSine(*m_backend->lastInput, 3 * 1024 / 48000.0, 300.0, {0.5f, 0.5f});
        // One error per buffer.
        QCOMPARE(log.count(QStringLiteral("Conversion error: bad input"), "recorder"), 3);
        QVERIFY(log.has(QtCriticalMsg, "recorder", QStringLiteral("Conversion error: bad input")));
        QVERIFY(m_recorder->isRecording());
        // The level is computed from the native buffer before conversion.
        QTRY_VERIFY(m_recorder->audioLevel() > 0.5f); // the level does not depend on the conversion
        // Every conversion failed, so no samples were produced.
        QVERIFY(m_recorder->stopRecording().isEmpty());
    }

    // A configuration change reported from the audio thread calls onAudioInterrupted on the main
    // thread.
    void configurationChangeWhileRecordingInterrupts()
    {
        std::atomic<int> calls = 0;
        QThread *callbackThread = nullptr;
        m_recorder->onAudioInterrupted = [&] {
            ++calls;
            callbackThread = QThread::currentThread();
        };
        LogCapture log;
        m_recorder->startRecording();
        QPointer<FakeAudioInput> input = m_backend->lastInput;
        // A plain std::thread stands in for the audio thread.
        std::thread audioThread([input] { input->reportConfigurationChange(); });
        audioThread.join();
        // The callback is queued to the main thread, so it has not run yet.
        QCOMPARE(calls.load(), 0); // delivered asynchronously
        QTRY_COMPARE(calls.load(), 1);
        // The callback must run on the test's main thread.
        QCOMPARE(callbackThread, QThread::currentThread());
        QVERIFY(log.has(QtCriticalMsg, "recorder",
                        QStringLiteral("Audio configuration changed mid-recording - interrupting")));
        // The recorder keeps recording until its owner stops it.
        QVERIFY(m_recorder->isRecording()); // until its owner reacts
        m_recorder->stopRecording();
    }

    // A change report that reaches the main thread after a stop must be ignored.
    void configurationChangeWhileIdleDoesNothing()
    {
        int calls = 0;
        m_recorder->onAudioInterrupted = [&] { ++calls; };
        LogCapture log;
        // Reported on the audio thread while recording, but only reaching the main thread after stop.
        m_recorder->startRecording();
        QPointer<FakeAudioInput> input = m_backend->lastInput;
        std::thread audioThread([input] { input->reportConfigurationChange(); });
        audioThread.join();
        // The stop happens before the queued report is delivered.
        m_recorder->stopRecording();
        // Lets the report arrive; the recorder is idle by then.
        QTest::qWait(50);
        // A failed start never begins to record either.
        m_backend->startFailure = QStringLiteral("busy");
        m_recorder->startRecording();
        QTest::qWait(50);
        QCOMPARE(calls, 0);
        QVERIFY(!log.contains(QStringLiteral("Audio configuration changed mid-recording - interrupting")));
    }

    // Checks that stopping while another thread is still pushing keeps every earlier buffer and
    // none after.
    void stopWhileTheAudioThreadDelivers()
    {
        // A thread in the audio thread's place pushes as fast as it can while
        // the main thread stops, several recordings in a row.
        for (int round = 0; round < 5; ++round) {
            m_recorder->startRecording();
            // The thread holds its own reference to the feed, so it can keep pushing while the
            // main thread stops.
            std::shared_ptr<FakeAudioInput::Feed> feed = m_backend->lastInput->feed();
            std::atomic<int> delivered = 0;
            std::thread audioThread([feed, &delivered] {
                qsizetype frame = 0;
                for (;;) {
                    // The loop ends once a push is refused, which happens after the stop.
                    if (!feed->push(sine(tapFrames, 48000.0, 440.0, {0.5f, 0.5f}, frame)))
                        return;
                    frame += tapFrames;
                    ++delivered;
                }
            });
            // The count resets each round, so later rounds run longer: round 4 needs 100 buffers,
            // which is 34133 output samples.
            QTRY_VERIFY(delivered.load() >= 20 * (round + 1));
            // Every buffer handed over before the stop is kept, less what the
            // resampler still holds back (~30 ms); none after it.
            const double before = double(delivered.load()) * 1024.0 / 3.0;
            const QVector<float> samples = m_recorder->stopRecording();
            audioThread.join();
            const double pushed = double(delivered.load()) * 1024.0 / 3.0;
            // No more than everything pushed. At least what was delivered before the stop, less
            // 1000 samples of slack for the ~30 ms resampler delay.
            QVERIFY2(samples.size() <= pushed + 1 && samples.size() >= before - 1000,
                     qPrintable(QStringLiteral("%1 of %2..%3").arg(samples.size()).arg(before).arg(pushed)));
            // A 0.5-amplitude sine has an RMS of 0.5 / √2 ≈ 0.3536.
            QVERIFY(std::abs(m_recorder->lastRecordingRMS() - 0.3536f) < 0.02f);
        }
    }

    // The real backend with no sound server reachable.
    void withoutASoundServerStaysIdle()
    {
        // The guard keeps the sound server unreachable for this scope.
        const NoSoundServer noSoundServer;

        // The real backend, so its actual no-server path is exercised.
        AudioRecorder recorder(createAudioBackend());
        LogCapture log;
        recorder.startRecording();
        QCOMPARE(log.messages("recorder"),
                 (QStringList{QStringLiteral("Input: unknown, native format: 0Hz 0ch"),
                              QStringLiteral("Invalid input format - no audio device?")}));
        QVERIFY(!recorder.isRecording());
        QVERIFY(recorder.stopRecording().isEmpty());

        // The real input reports the missing server as its start error.
        QCOMPARE(createAudioBackend()->createInput()->start(),
                 QStringLiteral("No connection to the sound server"));

        auto authorization = createMicrophoneAuthorization();
        // Without a server, authorization reports restricted and any request is refused.
        QCOMPARE(authorization->status(), MicrophoneAuthorizationStatus::restricted);
        QCOMPARE(QCoro::waitFor(authorization->requestAccess()), false);
    }
};

// Generates main(), which runs every private slot as a test.
QTEST_MAIN(TestAudioRecorder)
#include "tst_audio_recorder.moc"
