/*
 * Checks the Ogg Opus writer byte for byte. It covers the OpusHead and OpusTags packets, the
 * 27-byte page header and its lacing values, and the refusal of a packet no single page can hold.
 * The page checksum is checked against a table-free bitwise CRC and against pages written by
 * opusenc. Files are parsed back with the OggPage reader, and each page's stored CRC is compared
 * with one computed over bytesWithoutCrc. A written file holds one page each for OpusHead and
 * OpusTags, then one page per audio packet.
 */
#include "engine/transcriber.h"
#include "tests/support/ogg_page.h"
#include "tests/support/speech_synthesis.h"
#include "transcription/ogg_opus_writer.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>

namespace {

// The Ogg checksum bit by bit, straight from its definition, with no table.
quint32 bitwiseOggCrc(const QByteArray &data)
{
    // Starts from zero and applies no final xor, as Ogg's CRC-32 with polynomial 0x04C11DB7 does;
    // each byte enters through the top eight bits.
    quint32 crc = 0;
    for (const char c : data) {
        crc ^= quint32(quint8(c)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

QByteArray packetOf(qsizetype size, char seed = 1)
{
    // Bytes follow seed + 7 * i and wrap within char, so packets differ from one another yet are
    // reproducible.
    QByteArray packet(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        packet[i] = char(seed + i * 7);
    return packet;
}

QList<QByteArray> packetsOf(int count)
{
    QList<QByteArray> packets;
    for (int i = 0; i < count; ++i)
        packets.append(packetOf(40 + (i * 13) % 90, char(i)));
    return packets;
}

// The serial number as its four bytes appear in a page, compared with the parsed field of every
// page.
const QByteArray serialBytes("\x61\x72\x6D\x56", 4);

} // namespace

class TestOggOpusWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headerPacketsAreByteExact()
    {
        QCOMPARE(makeOpusHead(1, 0, 16000), QByteArray::fromHex("4f7075734865616401010000803e0000000000"));
        // Field order and byte order, with values that show them.
        QCOMPARE(makeOpusHead(2, 0x0138, 48000),
                 QByteArray::fromHex("4f707573486561640102380180bb0000000000"));
        QCOMPARE(makeOpusTags(), QByteArray::fromHex("4f707573546167730700000056656c6d6f726100000000"));
    }

    void pageHeaderFields()
    {
        const QByteArray packet = packetOf(3);
        // Each field gets a distinct value, so a swapped field or a wrong byte order shows up in
        // the bytes.
        const QByteArray page = makeOggPage(packet, 0x0102030405060708ull, 0x566D7261, 0x0A0B0C0D, 4);
        // 27 fixed header bytes, then one lacing value, then the three packet bytes.
        QCOMPARE(page.size(), 27 + 1 + 3);
        // The first 22 bytes cover the capture pattern, version, header type, granule, serial and
        // sequence number. The CRC at bytes 22 to 25 is left to other tests.
        QCOMPARE(page.left(22), QByteArray::fromHex("4f6767530004080706050403020161726d560d0c0b0a"));
        // Byte 26 is the segment count, and byte 27 is its single lacing value.
        QCOMPARE(quint8(page[26]), quint8(1));
        QCOMPARE(quint8(page[27]), quint8(3));
        QCOMPARE(page.mid(28), packet);
    }

    void lacing_data()
    {
        QTest::addColumn<qsizetype>("packetSize");
        QTest::addColumn<QList<quint8>>("lacing");

        // A packet is cut into 255-byte segments and closed by a value below 255. So an empty
        // packet takes a single 0, and a multiple of 255 needs a trailing 0: 510 becomes 255, 255,
        // 0.
        QTest::addRow("empty") << qsizetype(0) << QList<quint8>{0};
        QTest::addRow("OpusHead") << qsizetype(19) << QList<quint8>{19};
        QTest::addRow("254") << qsizetype(254) << QList<quint8>{254};
        QTest::addRow("255") << qsizetype(255) << QList<quint8>{255, 0};
        QTest::addRow("300") << qsizetype(300) << QList<quint8>{255, 45};
        QTest::addRow("510") << qsizetype(510) << QList<quint8>{255, 255, 0};
        QTest::addRow("1275, the largest Opus packet")
            << qsizetype(1275) << QList<quint8>{255, 255, 255, 255, 255, 0};
        // 254 values of 255 plus a final 254 give 254 * 255 + 254 = 65024 bytes, using all 255
        // lacing values a page can hold.
        QList<quint8> full(254, 255);
        full.append(254);
        QTest::addRow("65024, the most one page holds") << qsizetype(65024) << full;
    }

    void lacing()
    {
        QFETCH(qsizetype, packetSize);
        QFETCH(QList<quint8>, lacing);

        const QByteArray packet = packetOf(packetSize);
        const QByteArray page = makeOggPage(packet, 320, oggOpusSerialNumber, 2, 0);
        QCOMPARE(page.size(), 27 + lacing.size() + packetSize);

        QString error;
        const QList<OggPage> pages = OggPage::readAll(page, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages[0].lacing, lacing);
        QCOMPARE(pages[0].packets, QList<QByteArray>{packet});
        QVERIFY(!pages[0].endsWithOpenPacket);
        QCOMPARE(pages[0].storedCrc, bitwiseOggCrc(pages[0].bytesWithoutCrc()));
    }

    void packetTooLargeForOnePageIsRefused()
    {
        // 65025 bytes would need 255 values of 255 plus a closing 0, one lacing value more than a
        // page allows.
        const QByteArray packet = packetOf(65025);
        const QString message = QStringLiteral("Opus packet too large for an Ogg page: 65025 bytes");
        try {
            makeOggPage(packet, 0, oggOpusSerialNumber, 2, 0);
            QFAIL("the page was written");
        } catch (const TranscriberError &e) {
            QCOMPARE(e.payload(), message);
        }
        try {
            // The same refusal must come through makeOggOpusFile, after a valid first packet, with
            // an identical message.
            makeOggOpusFile({packetOf(60), packet}, 16000, 1);
            QFAIL("the file was written");
        } catch (const TranscriberError &e) {
            QCOMPARE(e.payload(), message);
        }
    }

    void checksum()
    {
        // The checksum's known check value for "123456789" (CRC-32/POSIX before its final xor).
        QCOMPARE(oggCRC(QByteArray("123456789")), 0x89A1897Fu);
        // An empty input leaves the starting value of zero untouched.
        QCOMPARE(oggCRC(QByteArray()), 0u);

        // A fixed seed gives 50 reproducible buffers of 1 to 3999 random bytes, each checked
        // against the bitwise version.
        QRandomGenerator random(11);
        for (int round = 0; round < 50; ++round) {
            QByteArray data(random.bounded(1, 4000), Qt::Uninitialized);
            for (char &c : data)
                c = char(random.bounded(256));
            QCOMPARE(oggCRC(data), bitwiseOggCrc(data));
        }
    }

    void checksumMatchesPagesOfAnotherWriter()
    {
        // opusenc's pages come from libogg: an implementation that shares nothing with ours.
        QString error;
        const QVector<float> speech =
            synthesizeSpeech(QStringLiteral("Checking every page."), 16000, 0.1, &error);
        QVERIFY2(!speech.isEmpty(), qPrintable(error));
        QTemporaryDir dir;
        QByteArray pcm;
        for (const float s : speech) {
            char bytes[2];
            // Each sample is clamped and scaled to 16-bit little-endian, the raw format the
            // opusenc arguments below declare.
            qToLittleEndian(qint16(std::clamp(s, -1.0f, 1.0f) * 32767.0f), bytes);
            pcm.append(bytes, 2);
        }
        QFile raw(dir.filePath(QStringLiteral("in.pcm")));
        QVERIFY(raw.open(QIODevice::WriteOnly));
        raw.write(pcm);
        raw.close();
        const QString opus = dir.filePath(QStringLiteral("out.opus"));
        QProcess opusenc;
        opusenc.start(QStringLiteral("opusenc"),
                      {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("--raw-bits"),
                       QStringLiteral("16"), QStringLiteral("--raw-rate"), QStringLiteral("16000"),
                       QStringLiteral("--raw-chan"), QStringLiteral("1"), QStringLiteral("--max-delay"),
                       QStringLiteral("100"), raw.fileName(), opus});
        QVERIFY(opusenc.waitForFinished(30000));
        QCOMPARE(opusenc.exitCode(), 0);
        QFile file(opus);
        QVERIFY(file.open(QIODevice::ReadOnly));

        const QList<OggPage> pages = OggPage::readAll(file.readAll(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // At least four pages means the check reaches audio pages and not only the two header
        // pages.
        QVERIFY(pages.size() >= 4);
        for (const OggPage &page : pages)
            QCOMPARE(oggCRC(page.bytesWithoutCrc()), page.storedCrc);
    }

    void fileLayout_data()
    {
        QTest::addColumn<int>("packets");
        QTest::addRow("one packet") << 1;
        QTest::addRow("two packets") << 2;
        QTest::addRow("one second") << 50;
        // 3000 packets of 20 ms each, one per page, make 3002 pages.
        QTest::addRow("sixty seconds") << 3000;
    }

    void fileLayout()
    {
        QFETCH(int, packets);
        const QList<QByteArray> audio = packetsOf(packets);
        const QByteArray file = makeOggOpusFile(audio, 16000, 1);

        QString error;
        const QList<OggPage> pages = OggPage::readAll(file, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(pages.size(), packets + 2);

        // 27 header bytes + 1 lacing value + the 19-byte OpusHead = 47; the 51-byte OpusTags page
        // carries 23 bytes the same way.
        QCOMPARE(pages[0].bytes.size(), 47);
        QCOMPARE(pages[0].packets, QList<QByteArray>{makeOpusHead(1, 0, 16000)});
        QCOMPARE(pages[1].bytes.size(), 51);
        QCOMPARE(pages[1].packets, QList<QByteArray>{makeOpusTags()});

        for (int i = 0; i < pages.size(); ++i) {
            const OggPage &page = pages[i];
            QCOMPARE(page.version, quint8(0));
            QCOMPARE(page.serialBytes, serialBytes);
            QCOMPARE(page.sequenceNumber, quint32(i));
            QCOMPARE(page.storedCrc, bitwiseOggCrc(page.bytesWithoutCrc()));
            // Header type 2 marks the first page and 4 the last; with one packet, page 2 is the
            // last.
            const quint8 headerType = i == 0 ? 2 : (i == pages.size() - 1 ? 4 : 0);
            QCOMPARE(page.headerType, headerType);
            // Header pages carry granule 0. Audio page i ends at (i - 1) * 320 samples, so page 2
            // reads 320 after the first 20 ms frame.
            const quint64 granule = i < 2 ? 0 : quint64(i - 1) * 320;
            QCOMPARE(page.granulePosition, granule);
            if (i >= 2)
                QCOMPARE(page.packets, QList<QByteArray>{audio[i - 2]});
        }
        QCOMPARE(pages.last().granulePosition, quint64(packets) * 320);

        QByteArray joined;
        for (const OggPage &page : pages)
            joined += page.bytes;
        // Joining the parsed pages must rebuild the file exactly, so nothing lies between or after
        // the pages.
        QCOMPARE(joined, file);
    }
};

QTEST_GUILESS_MAIN(TestOggOpusWriter)
#include "tst_ogg_opus_writer.moc"
