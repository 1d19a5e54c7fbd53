/*
 * Checks encodeOpus, which turns float samples into one Opus packet per whole frame and throws
 * TranscriberError when it fails. The first table drives the real codec at 16 and 48 kHz. The
 * other slots pass a FakeOpusConverterFactory that records the descriptions, bit rate, frame count
 * and converter lifetimes it sees; it can be set to fail at creation, at the bit rate or at a
 * chosen frame. Each failure must come out with kind transcriptionFailed and a fixed message,
 * release every converter made, and log nothing. A refused bit rate is the one problem that is
 * logged, and encoding then continues.
 */
#include "engine/transcriber.h"
#include "platform/codec/audio_stream_description.h"
#include "tests/support/fake_opus_converter_factory.h"
#include "tests/support/log_capture.h"
#include "transcription/opus_encoder.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>

namespace {

// A voiced, noisy signal that keeps the encoder busy.
QVector<float> signal(qsizetype length)
{
    // The fixed seed makes every call with the same length return the same samples.
    QRandomGenerator random(7);
    QVector<float> samples(length);
    for (qsizetype i = 0; i < length; ++i) {
        const double t = double(i) / 16000.0;
        samples[i] = float(0.4 * std::sin(2 * M_PI * 180 * t) + 0.2 * std::sin(2 * M_PI * 1210 * t) +
                           0.1 * (random.generateDouble() - 0.5));
    }
    return samples;
}

void verifyPacketSizes(const QList<QByteArray> &packets)
{
    for (const QByteArray &packet : packets)
        QVERIFY2(packet.size() >= 1 && packet.size() <= 1275, qPrintable(QString::number(packet.size())));
}

} // namespace

class TestOpusEncoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void packetPerWholeFrame_data()
    {
        QTest::addColumn<qsizetype>("samples");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("packets"); // 0: fails
        QTest::addColumn<QString>("error");

        const QString tooShort = QStringLiteral("No Opus frames produced — audio too short");
        QTest::addRow("empty") << qsizetype(0) << 16000 << 0 << tooShort;
        // 319 samples is one short of a 20 ms frame at 16 kHz, so nothing is encoded.
        QTest::addRow("319 samples") << qsizetype(319) << 16000 << 0 << tooShort;
        QTest::addRow("320 samples") << qsizetype(320) << 16000 << 1 << QString();
        // 959 = 2 * 320 + 319; the 319 left over are dropped, not padded.
        QTest::addRow("959 samples drop the partial frame") << qsizetype(959) << 16000 << 2 << QString();
        QTest::addRow("one second") << qsizetype(16000) << 16000 << 50 << QString();
        // 16319 = 50 * 320 + 319, which still gives 50 packets.
        QTest::addRow("one second and a bit") << qsizetype(16319) << 16000 << 50 << QString();
        // At 48 kHz a 20 ms frame is 960 samples, so 48000 samples again give 50 packets.
        QTest::addRow("48 kHz frames are 960 samples") << qsizetype(48000) << 48000 << 50 << QString();
        QTest::addRow("a rate Opus cannot encode")
            << qsizetype(44100) << 44100 << 0 << QStringLiteral("Failed to create Opus AudioConverter: -1");
    }

    void packetPerWholeFrame()
    {
        QFETCH(qsizetype, samples);
        QFETCH(int, sampleRate);
        QFETCH(int, packets);
        QFETCH(QString, error);

        try {
            const QList<QByteArray> encoded = encodeOpus(signal(samples), sampleRate);
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            QVERIFY2(error.isEmpty(), "expected a failure");
            QCOMPARE(encoded.size(), packets);
            verifyPacketSizes(encoded);
        } catch (const TranscriberError &e) {
            // A throw on a row that expects success fails at the payload comparison with the empty
            // string.
            QCOMPARE(e.kind(), TranscriberError::transcriptionFailed);
            QCOMPARE(e.payload(), error);
        }
    }

    void asksForFloatMonoInAndOpusOutAt24kbps()
    {
        FakeOpusConverterFactory factory;
        const QList<QByteArray> packets = encodeOpus(signal(16000), 16000, factory);
        QCOMPARE(packets.size(), 50);

        QCOMPARE(factory.inputs.size(), 1);
        // The expected input is 32-bit float mono at 16 kHz, with one 4-byte frame per packet.
        // Fields left unset keep their defaults on both sides of the comparison.
        AudioStreamDescription in;
        in.sampleRate = 16000.0;
        in.formatId = AudioStreamDescription::LinearPcm;
        in.formatFlags = 0x21;
        in.bytesPerPacket = 4;
        in.framesPerPacket = 1;
        in.bytesPerFrame = 4;
        in.channelsPerFrame = 1;
        in.bitsPerChannel = 32;
        QVERIFY(factory.inputs.first() == in);
        AudioStreamDescription out;
        out.sampleRate = 16000.0;
        out.formatId = AudioStreamDescription::Opus;
        out.framesPerPacket = 320;
        out.channelsPerFrame = 1;
        QVERIFY(factory.outputs.first() == out);

        // The bit rate is requested once, as 24000.
        QCOMPARE(factory.requestedBitRates, QList<quint32>{24000});
        QCOMPARE(factory.framesEncoded, 50);
        // One converter serves the whole run and is released once encoding ends.
        QCOMPARE(factory.convertersMade, 1);
        QCOMPARE(factory.convertersReleased, 1);
    }

    void failingBitRateStillEncodes()
    {
        FakeOpusConverterFactory factory;
        // A nonzero bit-rate status must be logged, after which encoding continues.
        factory.bitRateStatus = -5;
        LogCapture log;
        const QList<QByteArray> packets = encodeOpus(signal(16000), 16000, factory);
        QCOMPARE(packets.size(), 50);
        verifyPacketSizes(packets);
        // Exactly one log line is expected: the critical message checked below.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.has(QtCriticalMsg, QStringLiteral("transcriber"),
                         QStringLiteral("Could not set Opus bitrate: -5, using default")),
                 qPrintable(log.dump()));
        QCOMPARE(factory.convertersReleased, 1);
    }

    void converterFailures_data()
    {
        QTest::addColumn<qint32>("createStatus");
        QTest::addColumn<bool>("createHandsConverter");
        QTest::addColumn<int>("failingFrame");
        QTest::addColumn<qint32>("frameStatus");
        QTest::addColumn<bool>("frameEmpty");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("framesTried");

        // A failing frame of -1 means no frame fails. framesTried counts the encode calls made
        // before the error ends the run.
        QTest::addRow("create fails") << qint32(-3) << false << -1 << 0 << false
                                      << QStringLiteral("Failed to create Opus AudioConverter: -3") << 0;
        // A nonzero create status counts as failure even when a converter is handed back, and that
        // converter must still be released.
        QTest::addRow("create fails but hands a converter")
            << qint32(1718449215) << true << -1 << 0 << false
            << QStringLiteral("Failed to create Opus AudioConverter: 1718449215") << 0;
        // A zero status with no converter is still a failure, reported with status 0.
        QTest::addRow("create succeeds without a converter")
            << qint32(0) << false << -1 << 0 << false
            << QStringLiteral("Failed to create Opus AudioConverter: 0") << 0;
        QTest::addRow("first frame fails")
            << qint32(0) << true << 0 << qint32(-3) << true << QStringLiteral("Opus encode error: -3") << 1;
        // Frame 30 fails, so 31 encode calls are made, and the packets already produced are lost
        // with the throw.
        QTest::addRow("a later frame fails with a packet in hand")
            << qint32(0) << true << 30 << qint32(-2) << false << QStringLiteral("Opus encode error: -2")
            << 31;
        QTest::addRow("empty frame") << qint32(0) << true << 10 << qint32(0) << true
                                     << QStringLiteral("Opus encoder produced empty frame") << 11;
        // Status -1 with an empty packet is reported as an empty frame. By contrast, -3 with an
        // empty packet on the first frame is reported as an encode error.
        QTest::addRow("-1 with an empty frame") << qint32(0) << true << 49 << qint32(-1) << true
                                                << QStringLiteral("Opus encoder produced empty frame") << 50;
    }

    void converterFailures()
    {
        QFETCH(qint32, createStatus);
        QFETCH(bool, createHandsConverter);
        QFETCH(int, failingFrame);
        QFETCH(qint32, frameStatus);
        QFETCH(bool, frameEmpty);
        QFETCH(QString, message);
        QFETCH(int, framesTried);

        FakeOpusConverterFactory factory;
        factory.createStatus = createStatus;
        factory.createHandsConverter = createHandsConverter;
        factory.failingFrame = failingFrame;
        factory.failingFrameStatus = frameStatus;
        factory.failingFrameEmpty = frameEmpty;

        LogCapture log;
        try {
            encodeOpus(signal(16000), 16000, factory);
            QFAIL("encoding should have failed");
        } catch (const TranscriberError &e) {
            QCOMPARE(e.kind(), TranscriberError::transcriptionFailed);
            QCOMPARE(e.payload(), message);
            // description puts the kind's text in front of the payload.
            QCOMPARE(e.description(), QStringLiteral("Transcription failed: ") + message);
        }
        QCOMPARE(factory.framesEncoded, framesTried);
        // Every converter made must be released, including one handed back by a failed create.
        QCOMPARE(factory.convertersReleased, factory.convertersMade);
        // Failures reach the caller only through the exception; nothing is logged.
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.dump()));
    }
};

QTEST_GUILESS_MAIN(TestOpusEncoder)
#include "tst_opus_encoder.moc"
