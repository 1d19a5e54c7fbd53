/*
 * Drives AudioRingBuffer only through append() with known data, then checks what each query
 * reports: extract() and take(), count(), writeIndex(), rms(), the loud-sample indices and
 * reset(). Most cases write ramp samples whose value equals their position, so any sample handed
 * back shows exactly where it came from. writeIndex() counts every sample ever appended, while
 * count() stops growing at capacity once older samples are dropped. The row tables cover lengths
 * around the full and wrapped states.
 */
#include "engine/audio_ring_buffer.h"

#include <QTest>

#include <cmath>

namespace {

constexpr qsizetype capacity = AudioRingBuffer::defaultCapacity;

// Appends samples whose values are their indices (exact in float up to 2^24),
// in chunks of an odd size so that appends straddle the wrap.
void appendRamp(AudioRingBuffer &ring, qsizetype from, qsizetype to, qsizetype chunk = 997)
{
    // One block is reused for every chunk, and only its first n entries are passed on, so the
    // stale tail left in a short final chunk is never appended.
    QVector<float> block(chunk);
    for (qsizetype start = from; start < to; start += chunk) {
        // The last chunk may be short: writing 0 to 1000 with chunk 997 appends 997 samples, then
        // 3.
        const qsizetype n = std::min(chunk, to - start);
        for (qsizetype i = 0; i < n; ++i)
            block[i] = float(start + i);
        ring.append(block.constData(), n);
    }
}

} // namespace

class TestAudioRingBuffer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // extract() copies the samples out; take() hands the storage itself over
    // and leaves the ring empty.
    void handsOverTheNewestInOrder_data()
    {
        QTest::addColumn<qsizetype>("written");
        QTest::addColumn<bool>("taken");
        const std::pair<const char *, qsizetype> lengths[] = {
            {"empty", 0},
            {"one sample", 1},
            {"one short of full", capacity - 1},
            {"exactly full", capacity},
            {"one more than full", capacity + 1},
            {"wrapped halfway", capacity + 500000},
            {"wrapped twice to the start", 2 * capacity},
            {"wrapped twice and a bit", 2 * capacity + 7},
        };
        // Each length gives two rows, one for each hand-over method.
        for (const auto &[name, written] : lengths) {
            QTest::addRow("%s, extracted", name) << written << false;
            QTest::addRow("%s, taken", name) << written << true;
        }
    }

    void handsOverTheNewestInOrder()
    {
        QFETCH(qsizetype, written);
        QFETCH(bool, taken);
        AudioRingBuffer ring;
        appendRamp(ring, 0, written);
        // Only the newest capacity samples survive: writing capacity + 500000 keeps capacity
        // samples, and the oldest kept one is 500000.
        const qsizetype kept = std::min(written, capacity);
        // writeIndex() is not clamped, so it equals every sample appended, including dropped ones.
        QCOMPARE(ring.writeIndex(), written);
        QCOMPARE(ring.count(), kept);

        const QVector<float> samples = taken ? ring.take() : ring.extract();
        QCOMPARE(samples.size(), kept);
        // Because ramp values equal positions, stored sample i must hold oldest + i.
        const qsizetype oldest = written - kept;
        for (qsizetype i = 0; i < kept; ++i) {
            // Fails at the first wrong sample and reports its index, its value and the value
            // expected, rather than only that the vectors differ.
            if (samples[i] != float(oldest + i))
                QFAIL(qPrintable(
                    QStringLiteral("sample %1 is %2, expected %3").arg(i).arg(samples[i]).arg(oldest + i)));
        }
        // extract() leaves the ring as it was, while take() empties it.
        QCOMPARE(ring.count(), taken ? 0 : kept);
    }

    // The next recording after a take starts from nothing, whatever the last
    // one left behind; and after a reset alone it does too.
    void theNextRecordingHoldsOnlyItsOwnSamples_data()
    {
        QTest::addColumn<qsizetype>("before");
        QTest::addColumn<bool>("taken");
        // The three lengths are partly filled, exactly full and wrapped.
        for (const qsizetype before : {qsizetype(10), capacity, capacity + 123}) {
            QTest::addRow("%lld before, taken", qlonglong(before)) << before << true;
            QTest::addRow("%lld before, reset", qlonglong(before)) << before << false;
        }
    }

    void theNextRecordingHoldsOnlyItsOwnSamples()
    {
        QFETCH(qsizetype, before);
        QFETCH(bool, taken);
        AudioRingBuffer ring;
        appendRamp(ring, 0, before);
        // Only the side effect of take() matters here, so its result is dropped.
        if (taken)
            (void)ring.take();
        else
            ring.reset();
        QCOMPARE(ring.count(), 0);
        QCOMPARE(ring.rms(), 0.0f);
        appendRamp(ring, 100, 103);
        // sqrt((10000 + 10201 + 10404) / 3) is about 101.003; a single leftover sample from the
        // earlier recording would change this value.
        QCOMPARE(ring.rms(), float(std::sqrt((100.0 * 100 + 101.0 * 101 + 102.0 * 102) / 3)));
        QCOMPARE(ring.take(), (QVector<float>{100, 101, 102}));
        // A second take() right after the first one finds nothing.
        QVERIFY(ring.take().isEmpty());
    }

    void oneMoreThanFullDropsTheOldest()
    {
        AudioRingBuffer ring;
        appendRamp(ring, 0, capacity);
        QVector<float> samples = ring.extract();
        QCOMPARE(samples.first(), 0.0f);
        QCOMPARE(samples.last(), float(capacity - 1));

        // Appending one sample to a full ring drops value 0, so the oldest sample becomes 1 and
        // the size stays at capacity.
        appendRamp(ring, capacity, capacity + 1);
        samples = ring.extract();
        QCOMPARE(samples.size(), capacity);
        QCOMPARE(samples.first(), 1.0f);
        QCOMPARE(samples.last(), float(capacity));
    }

    void loudRange_data()
    {
        QTest::addColumn<QVector<qsizetype>>("loudAt"); // positions holding 0.5
        QTest::addColumn<qsizetype>("written");
        QTest::addColumn<qsizetype>("first");
        QTest::addColumn<qsizetype>("last");
        // -1 in both columns means no sample is loud.
        QTest::addRow("silence") << QVector<qsizetype>{} << qsizetype(48000) << qsizetype(-1)
                                 << qsizetype(-1);
        QTest::addRow("one loud sample")
            << QVector<qsizetype>{1234} << qsizetype(48000) << qsizetype(1234) << qsizetype(1234);
        QTest::addRow("first and last sample")
            << QVector<qsizetype>{0, 47999} << qsizetype(48000) << qsizetype(0) << qsizetype(47999);
        // Positions count every written sample, also those the ring has dropped.
        QTest::addRow("beyond the wrap") << QVector<qsizetype>{5, capacity + 10, capacity + 20}
                                         << capacity + 100 << qsizetype(5) << capacity + 20;
    }

    void loudRange()
    {
        QFETCH(QVector<qsizetype>, loudAt);
        QFETCH(qsizetype, written);
        QFETCH(qsizetype, first);
        QFETCH(qsizetype, last);
        // Quiet samples sit at the threshold, which is not loud.
        QVector<float> samples(written, 0.002f);
        // Quiet samples alternate in sign, and loud ones take their sign from parity, so loudness
        // must depend on magnitude alone.
        for (qsizetype i = 0; i < written; i += 2)
            samples[i] = -0.002f;
        for (qsizetype at : loudAt)
            samples[at] = (at % 2) ? 0.5f : -0.5f;
        AudioRingBuffer ring;
        // The split at 1000 makes the second append's positions continue from the first; every row
        // writes at least 1000 samples.
        ring.append(samples.constData(), 1000);
        ring.append(samples.constData() + 1000, written - 1000);
        QCOMPARE(ring.firstLoudIndex(), first);
        QCOMPARE(ring.lastLoudIndex(), last);
    }

    void rmsIsSummedInDoublePrecision()
    {
        AudioRingBuffer ring;
        QCOMPARE(ring.rms(), 0.0f);
        // A float sum of 960,000 squares of 0.1 drifts by whole percents.
        const QVector<float> tenths(capacity, 0.1f);
        // Fills the ring exactly, so every stored sample is 0.1 and the RMS must come out as 0.1
        // within 1e-6.
        ring.append(tenths.constData(), tenths.size());
        QVERIFY2(std::abs(ring.rms() - 0.1f) < 1e-6f, qPrintable(QString::number(ring.rms(), 'g', 9)));

        // After the wrap every stored sample counts, the newest included.
        const QVector<float> halves(capacity / 2, -0.3f);
        // This overwrites the oldest half, leaving half 0.1 and half -0.3: the mean square is
        // (0.01 + 0.09) / 2 = 0.05 and the RMS about 0.2236.
        ring.append(halves.constData(), halves.size());
        const float expected = float(std::sqrt((0.01 + 0.09) / 2.0));
        QVERIFY2(std::abs(ring.rms() - expected) < 1e-6f, qPrintable(QString::number(ring.rms(), 'g', 9)));
    }

    void resetForgetsTheRecording()
    {
        AudioRingBuffer ring;
        appendRamp(ring, 0, capacity + 3);
        const float loud = 0.9f;
        // A loud sample is written after the wrap, so reset() must also clear the loud indices.
        ring.append(&loud, 1);
        ring.reset();
        QCOMPARE(ring.writeIndex(), 0);
        QCOMPARE(ring.count(), 0);
        QCOMPARE(ring.firstLoudIndex(), -1);
        QCOMPARE(ring.lastLoudIndex(), -1);
        QVERIFY(ring.extract().isEmpty());
        QCOMPARE(ring.rms(), 0.0f);

        // After reset() a new recording holds only its own samples.
        appendRamp(ring, 100, 103);
        QCOMPARE(ring.extract(), (QVector<float>{100, 101, 102}));
    }

    void appendOfNothingChangesNothing()
    {
        AudioRingBuffer ring;
        // A null pointer with a count, and a real pointer with a zero count, must both leave every
        // query at its empty value.
        ring.append(nullptr, 10);
        const float sample = 0.5f;
        ring.append(&sample, 0);
        QCOMPARE(ring.writeIndex(), 0);
        QCOMPARE(ring.count(), 0);
        QCOMPARE(ring.firstLoudIndex(), -1);
    }
};

QTEST_APPLESS_MAIN(TestAudioRingBuffer)
#include "tst_audio_ring_buffer.moc"
