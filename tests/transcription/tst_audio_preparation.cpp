/*
 * Checks the two preparation steps, trimSilence and normalizePeak, against tables that give the
 * exact range kept or the gain applied, and then checks that makeUploadFile produces, byte for
 * byte, what trimming, normalising, Opus encoding and the Ogg container make when run one after
 * another. Inputs come from recording: low sine noise that stays under the 0.002 silence
 * threshold, with chosen samples set loud. Each table test also confirms that the argument is left
 * untouched and, where the whole input comes back, that it shares the input's buffer instead of
 * copying it.
 */
#include "engine/transcriber.h"
#include "transcription/audio_preparation.h"
#include "transcription/ogg_opus_writer.h"
#include "transcription/opus_encoder.h"
#include "transcription/upload_file.h"

#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// Quiet noise (never above 0.002) with the given loud samples.
QVector<float> recording(qsizetype length, const QList<QPair<qsizetype, float>> &loud = {})
{
    // The noise peaks at 0.0015, under the 0.002 threshold, so only the samples set from loud
    // count as speech.
    QVector<float> samples(length);
    for (qsizetype i = 0; i < length; ++i)
        samples[i] = 0.0015f * float(std::sin(double(i) * 0.37));
    for (const auto &[index, value] : loud)
        samples[index] = value;
    return samples;
}

float peakOf(const QVector<float> &samples)
{
    float peak = 0;
    for (const float s : samples)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

} // namespace

class TestAudioPreparation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trimSilence_data()
    {
        QTest::addColumn<QVector<float>>("input");
        QTest::addColumn<int>("margin");
        // keptStart and keptCount give the expected slice: from the first loud sample minus margin
        // to the last loud sample plus margin, clamped to the input, both ends included.
        QTest::addColumn<qsizetype>("keptStart"); // the kept range of the input
        QTest::addColumn<qsizetype>("keptCount");

        QTest::addRow("empty") << QVector<float>() << 3200 << qsizetype(0) << qsizetype(0);
        QTest::addRow("all at or below the threshold")
            << recording(20000, {{100, 0.002f}, {200, -0.002f}, {19999, 0.002f}}) << 3200 << qsizetype(0)
            << qsizetype(0);
        // Loud at 10 with margin 3200: the start is max(0, 10 - 3200) = 0 and the end 3210, so
        // 3211 samples.
        QTest::addRow("loud sample at index 10 keeps 0..3210")
            << recording(100000, {{10, 0.5f}}) << 3200 << qsizetype(0) << qsizetype(3211);
        QTest::addRow("loud sample at the last index keeps the last 3201")
            << recording(100000, {{99999, 0.5f}}) << 3200 << qsizetype(96799) << qsizetype(3201);
        QTest::addRow("one loud sample alone")
            << QVector<float>{0.7f} << 3200 << qsizetype(0) << qsizetype(1);
        // 5000 - 3200 = 1800 to 50000 + 3200 = 53200, which is 51401 samples.
        QTest::addRow("margin on both sides of the speech")
            << recording(100000, {{5000, 0.3f}, {50000, -0.3f}}) << 3200 << qsizetype(1800)
            << qsizetype(51401);
        QTest::addRow("negative sample counts by magnitude")
            << recording(100000, {{20000, -0.5f}}) << 3200 << qsizetype(16800) << qsizetype(6401);
        // A sample must be strictly above 0.002 to count; only the one at 60000 does, keeping
        // 56800 through 63200.
        QTest::addRow("0.002 is silence, just above is speech")
            << recording(100000, {{40000, 0.002f}, {60000, 0.0021f}}) << 3200 << qsizetype(56800)
            << qsizetype(6401);
        QTest::addRow("speech near both ends keeps the whole input")
            << recording(10000, {{100, 0.5f}, {9900, 0.5f}}) << 3200 << qsizetype(0) << qsizetype(10000);
        // With margin 0 only index 500 is loud, yet the row expects all 1000 samples back.
        QTest::addRow("a single kept sample gives the input back")
            << recording(1000, {{500, 0.5f}}) << 0 << qsizetype(0) << qsizetype(1000);
    }

    void trimSilence()
    {
        QFETCH(QVector<float>, input);
        QFETCH(int, margin);
        QFETCH(qsizetype, keptStart);
        QFETCH(qsizetype, keptCount);

        const QVector<float> before = input;
        const QVector<float> trimmed = ::trimSilence(input, margin, 0.002f);
        QCOMPARE(trimmed.size(), keptCount);
        QCOMPARE(trimmed, input.mid(keptStart, keptCount));
        // The argument stays as it was, whether the result is a new vector or shares the input's
        // data.
        QCOMPARE(input, before);
        // When the whole input is kept, the result must share the input's buffer.
        if (keptCount == input.size() && !input.isEmpty())
            QVERIFY2(trimmed.constData() == input.constData(), "the whole input comes back without a copy");
    }

    void normalizePeak_data()
    {
        QTest::addColumn<QVector<float>>("input");
        QTest::addColumn<float>("target");
        QTest::addColumn<float>("gain"); // 0: the input comes back as it is
        QTest::addColumn<float>("peakAfter");

        QTest::addRow("empty") << QVector<float>() << 0.9f << 0.0f << 0.0f;
        // 0.9 / 0.5 = 1.8.
        QTest::addRow("peak 0.5 scaled by 1.8")
            << QVector<float>{0.1f, -0.25f, 0.5f, 0.0f} << 0.9f << 1.8f << 0.9f;
        // 0.9 / 0.86 ≈ 1.047, below the 1.05 that the last row still applies, so nothing changes.
        QTest::addRow("peak 0.86 unchanged") << QVector<float>{0.86f, -0.4f} << 0.9f << 0.0f << 0.86f;
        // 0.9 / 0.01 = 90 is capped at 30, so the peak becomes 0.3.
        QTest::addRow("peak 0.01 scaled by 30") << QVector<float>{0.01f, -0.005f} << 0.9f << 30.0f << 0.3f;
        // A peak of 0.0001 is left alone, while 0.0002 just above it is raised by the capped gain
        // of 30 to 0.006.
        QTest::addRow("peak 0.0001 unchanged")
            << QVector<float>{0.0001f, -0.00005f} << 0.9f << 0.0f << 0.0001f;
        QTest::addRow("silence unchanged") << QVector<float>(500, 0.0f) << 0.9f << 0.0f << 0.0f;
        QTest::addRow("just above 0.0001 scaled by 30") << QVector<float>{0.0002f} << 0.9f << 30.0f << 0.006f;
        QTest::addRow("negative peak -0.5 becomes -0.9")
            << QVector<float>{0.2f, -0.5f} << 0.9f << 1.8f << 0.9f;
        // A gain of exactly 1.05 / 1.0 applies, and 1.0 × 1.05 is clamped to 1.0.
        QTest::addRow("gain of exactly 1.05 applies and clamps")
            << QVector<float>{1.0f, -1.0f, 0.5f} << 1.05f << 1.05f << 1.0f;
    }

    void normalizePeak()
    {
        QFETCH(QVector<float>, input);
        QFETCH(float, target);
        QFETCH(float, gain);
        QFETCH(float, peakAfter);

        const QVector<float> before = input;
        const QVector<float> out = ::normalizePeak(input, target);
        QCOMPARE(input, before);
        QCOMPARE(out.size(), input.size());
        // A gain column of 0 means the input must come back unchanged and, if not empty, in the
        // same buffer.
        if (gain == 0.0f) {
            QCOMPARE(out, input);
            if (!input.isEmpty())
                QVERIFY2(out.constData() == input.constData(), "an unchanged recording is not copied");
        } else {
            // Each output sample is the input times gain, clamped to [-1, 1].
            for (qsizetype i = 0; i < input.size(); ++i)
                QCOMPARE(out[i], std::clamp(input[i] * gain, -1.0f, 1.0f));
        }
        QVERIFY(std::fabs(peakOf(out) - peakAfter) < 1e-6f);
    }

    void negativeSpeechSurvivesTrimAndIsScaledByMagnitude()
    {
        const QVector<float> input = recording(50000, {{25000, -0.5f}});
        const QVector<float> prepared = ::normalizePeak(::trimSilence(input, 3200, 0.002f), 0.9f);
        // The loud sample at 25000 keeps 21800 through 28200, 6401 samples, with it at index 3200;
        // the gain 0.9 / 0.5 = 1.8 turns -0.5 into -0.9, the minimum.
        QCOMPARE(prepared.size(), 6401);
        QCOMPARE(prepared[3200], -0.9f);
        QCOMPARE(*std::min_element(prepared.cbegin(), prepared.cend()), -0.9f);
    }

    // The upload is made in place on the recording handed over, and is byte
    // for byte the file the steps make one after the other.
    void theUploadIsTheFileTheStepsMake_data()
    {
        QTest::addColumn<QVector<float>>("input");
        const auto speech = [](qsizetype length, qsizetype from, qsizetype to, float level) {
            QVector<float> samples = recording(length);
            for (qsizetype i = from; i < to; ++i)
                samples[i] = level * float(std::sin(double(i) * 0.05) * std::sin(double(i) * 0.0011));
            return samples;
        };
        QTest::addRow("quiet speech between silences") << speech(48000, 9000, 40000, 0.2f);
        QTest::addRow("speech from the first sample to the last") << speech(32000, 0, 32000, 0.5f);
        QTest::addRow("barely audible, raised thirty-fold") << speech(32000, 4000, 30000, 0.01f);
        QTest::addRow("loud enough already") << speech(32000, 4000, 30000, 0.95f);
        QTest::addRow("one loud sample") << recording(20000, {{10000, 0.7f}});
        QTest::addRow("a minute") << speech(960000, 100, 959000, 0.3f);
    }

    void theUploadIsTheFileTheStepsMake()
    {
        QFETCH(QVector<float>, input);
        const QByteArray expected = makeOggOpusFile(
            encodeOpus(::normalizePeak(::trimSilence(input, 3200, 0.002f), 0.9f), 16000), 16000, 1);
        // The copy shares input's buffer through Qt's implicit sharing, so the comparison after
        // the call shows that work on the argument did not reach the caller's data.
        const QVector<float> kept = input; // the caller's copy stays as it was
        QCOMPARE(makeUploadFile(kept), expected);
        QCOMPARE(kept, input);
        // Handing the vector over by move must give the same bytes.
        QCOMPARE(makeUploadFile(std::move(input)), expected);
    }

    void silenceMakesNoUpload()
    {
        // Noise alone trims to nothing, and makeUploadFile throws instead of making a file.
        QVERIFY_THROWS_EXCEPTION(TranscriberError, makeUploadFile(recording(48000)));
    }
};

// Builds no application object; these checks need no event loop.
QTEST_APPLESS_MAIN(TestAudioPreparation)
#include "tst_audio_preparation.moc"
