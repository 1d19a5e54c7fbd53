/*
 * Runs the whole upload path on synthesized speech: silence trim, peak normalization, Opus
 * encoding and Ogg Opus file writing. initTestCase encodes once and keeps the recording and its
 * Upload for the later slots. Those slots read the pages back, decode the packets and correlate
 * them with the prepared input, and run opusinfo over the file and over a damaged copy. The last
 * slot encodes eight copies concurrently and compares the bytes. prepareAndEncode and
 * opusinfoRemarks are the helpers shared between slots.
 */
#include "tests/support/decoded_audio.h"
#include "tests/support/ogg_page.h"
#include "tests/support/speech_synthesis.h"
#include "transcription/audio_preparation.h"
#include "transcription/ogg_opus_writer.h"
#include "transcription/opus_encoder.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <algorithm>

namespace {

// Measured 0.966 for this sentence at the codec's 104-sample delay (libopus 1.3.1, 24 kbit/s);
// a broken frame order, gain or sample format falls far below.
constexpr double minimumCorrelation = 0.9;

const QString sentence =
    QStringLiteral("Velmora turns speech into text. Hold the key, speak clearly, and let go; "
                   "the words appear where the cursor is.");

// opusinfo's remarks on a file whose granule positions count 16 kHz samples with no pre-skip:
// expected for the service's format, and about timing only.
const QStringList granuleRemarks = {
    QStringLiteral("WARNING: Implausibly low preskip in Opus stream"),
    QStringLiteral("WARNING: Samples with negative granpos in stream"),
    QStringLiteral("WARNING: Sample count ahead of granule"),
    QStringLiteral("ERROR: stream 1 has interior holes or more than one page of end trimming"),
};

// The warning and error lines opusinfo prints for a file.
QStringList opusinfoRemarks(const QByteArray &bytes)
{
    // The temporary directory and the file are removed when the function returns, after opusinfo
    // has finished with them.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("upload.opus")));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {QStringLiteral("could not write the file")};
    file.close();
    QProcess opusinfo;
    // Merging the channels picks up remarks printed on stderr as well as stdout.
    opusinfo.setProcessChannelMode(QProcess::MergedChannels);
    opusinfo.start(QStringLiteral("opusinfo"), {file.fileName()});
    if (!opusinfo.waitForFinished(30000))
        return {QStringLiteral("opusinfo did not finish")};
    const QString report = QString::fromLocal8Bit(opusinfo.readAll());
    QStringList remarks;
    for (const QString &line : report.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("WARNING")) || line.contains(QLatin1String("ERROR")))
            remarks.append(line.trimmed());
    }
    // A report that stops before this line counts as a remark, even if it printed no warning.
    if (!report.contains(QLatin1String("Logical stream 1 ended")))
        remarks.append(QStringLiteral("stream not read to its end"));
    return remarks;
}

// The three stages of one upload, kept so each slot can check the stage it is about.
struct Upload {
    QVector<float> prepared;
    QList<QByteArray> packets;
    QByteArray file;
};

Upload prepareAndEncode(const QVector<float> &recording)
{
    Upload upload;
    // Trim first, then scale so the loudest sample is 0.9, then encode at 16 kHz and write a mono
    // file.
    upload.prepared = normalizePeak(trimSilence(recording, 3200, 0.002f), 0.9f);
    upload.packets = encodeOpus(upload.prepared, 16000);
    upload.file = makeOggOpusFile(upload.packets, 16000, 1);
    return upload;
}

} // namespace

class TestOpusRoundTrip : public QObject
{
    Q_OBJECT

    QVector<float> m_recording;
    Upload m_upload;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        // Padded with a second of silence on each side for the trim to cut.
        m_recording = synthesizeSpeech(sentence, 16000, 1.0, &error);
        QVERIFY2(!m_recording.isEmpty(), qPrintable(error));
        m_upload = prepareAndEncode(m_recording);
    }

    void preparationCutsThePaddingAndRaisesThePeak()
    {
        const QVector<float> &prepared = m_upload.prepared;
        // More than 16000 samples must have been cut, so at least one of the two padding seconds
        // is gone.
        QVERIFY(prepared.size() < m_recording.size() - 16000);
        // More than three seconds of speech must remain.
        QVERIFY(prepared.size() > 3 * 16000);
        float peak = 0;
        for (const float s : prepared)
            peak = std::max(peak, std::fabs(s));
        // The peak must lie between 0.86 and 0.9, with a small margin above 0.9 for float
        // rounding.
        QVERIFY(peak >= 0.86f && peak <= 0.9f + 1e-6f);
        // One packet per whole 320-sample frame; the remainder is not encoded.
        QCOMPARE(m_upload.packets.size(), prepared.size() / 320);
    }

    void pagesReadBack()
    {
        QString error;
        const QList<OggPage> pages = OggPage::readAll(m_upload.file, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const qsizetype packets = m_upload.packets.size();
        QCOMPARE(pages.size(), packets + 2);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            const OggPage &page = pages[i];
            QCOMPARE(page.bytes.left(4), QByteArray("OggS"));
            QCOMPARE(page.serialBytes, QByteArray("\x61\x72\x6D\x56", 4));
            QCOMPARE(page.sequenceNumber, quint32(i));
            QCOMPARE(page.headerType, quint8(i == 0 ? 2 : (i == pages.size() - 1 ? 4 : 0)));
            QCOMPARE(page.granulePosition, i < 2 ? quint64(0) : quint64(i - 1) * 320);
            QCOMPARE(page.packets.size(), 1);
            // With one packet per page, the lacing count is size / 255 + 1; a 300-byte packet
            // gives 255, 45, two values.
            QCOMPARE(page.lacing.size(), page.packets[0].size() / 255 + 1);
            QCOMPARE(page.storedCrc, oggCRC(page.bytesWithoutCrc()));
            if (i >= 2) {
                QCOMPARE(page.packets[0], m_upload.packets[i - 2]);
                QVERIFY(page.packets[0].size() >= 1 && page.packets[0].size() <= 1275);
            }
        }
        QCOMPARE(pages[0].packets[0], makeOpusHead(1, 0, 16000));
        QCOMPARE(pages[1].packets[0], makeOpusTags());
    }

    void decodedAudioFollowsThePreparedInput()
    {
        QString error;
        QList<QByteArray> packets;
        // mid(2) skips the OpusHead and OpusTags pages.
        for (const OggPage &page : OggPage::readAll(m_upload.file, &error).mid(2))
            packets += page.packets;
        const QVector<float> decoded = decodeOpusPackets(packets, 16000, 320, &error);
        QVERIFY2(!decoded.isEmpty(), qPrintable(error));
        // Each packet decodes to one full 320-sample frame.
        QCOMPARE(decoded.size(), packets.size() * 320);

        // The codec delays its output by a few milliseconds; look up to 30 ms.
        const Alignment alignment = bestAlignment(m_upload.prepared, decoded, 480);
        qInfo("correlation %.4f at a lag of %d samples", alignment.correlation, alignment.lag);
        QVERIFY2(alignment.correlation >= minimumCorrelation,
                 qPrintable(QString::number(alignment.correlation)));
    }

    void opusinfoReadsEveryPage()
    {
        const auto isGranuleRemark = [](const QString &line) {
            return std::any_of(granuleRemarks.cbegin(), granuleRemarks.cend(),
                               [&](const QString &known) { return line.contains(known); });
        };
        for (const QString &line : opusinfoRemarks(m_upload.file))
            QVERIFY2(isGranuleRemark(line), qPrintable(line));

        // The same check catches a damaged page ("Hole in data ... Corrupted Ogg.").
        QByteArray damaged = m_upload.file;
        // Flipping one bit in the middle byte damages a page, whose stored checksum then no longer
        // matches.
        damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x10);
        const QStringList damageRemarks = opusinfoRemarks(damaged);
        // all_of is true on an empty list, so a damaged file that drew no remarks at all also
        // fails here.
        QVERIFY2(!std::all_of(damageRemarks.cbegin(), damageRemarks.cend(), isGranuleRemark),
                 qPrintable(damageRemarks.join(QLatin1Char('\n'))));
    }

    void concurrentCallsGiveIdenticalBytes()
    {
        // Eight copies of the same recording are prepared and encoded on the thread pool at once.
        const QList<QVector<float>> inputs(8, m_recording);
        const QList<QByteArray> files = QtConcurrent::blockingMapped(
            inputs, [](const QVector<float> &r) { return prepareAndEncode(r).file; });
        for (const QByteArray &file : files)
            QCOMPARE(file, m_upload.file);
    }
};

QTEST_GUILESS_MAIN(TestOpusRoundTrip)
#include "tst_opus_round_trip.moc"
