/*
 * Builds Ogg pages in memory, each holding one whole packet, through appendOggPage. appendOggPage
 * writes the 27-byte header with a zero checksum, then the lacing values and the packet, then
 * computes the CRC over the whole page and patches it in. makeOggOpusFile sizes its buffer once,
 * then writes the OpusHead page marked as beginning of stream, the OpusTags page, and one page per
 * packet. Each of those pages carries a cumulative granule position, and the last one carries the
 * end-of-stream flag.
 */
#include "transcription/ogg_opus_writer.h"

#include "engine/transcriber.h"

#include <QtEndian>

#include <array>

namespace {

constexpr qsizetype pageHeaderBytes = 27;
// The checksum field starts after "OggS" (4 bytes), the version (1), the header type (1), the
// granule (8), the serial (4) and the sequence (4): 4+1+1+8+4+4 = 22.
constexpr qsizetype crcOffset = 22;

const std::array<quint32, 256> &crcTable()
{
    // Built on first use; a function-local static is initialised once, thread-safely.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            // Each entry is byte i placed in the top bits and run through eight shift-and-xor
            // rounds, most significant bit first, matching oggCRC's byte-at-a-time loop.
            quint32 r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
            t[i] = r;
        }
        return t;
    }();
    return table;
}

qsizetype lacingValueCount(qsizetype packetBytes)
{
    // A 100-byte packet takes 1 lacing value and a 300-byte packet takes 2 (255 and 45). A
    // 255-byte packet also takes 2 (255 and 0), because the final value below 255 marks where the
    // packet ends.
    return packetBytes / 255 + 1;
}

template <typename T> void appendLittleEndian(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

void appendOggPage(QByteArray &out, const QByteArray &packet, quint64 granulePosition, quint32 serialNumber,
                   quint32 sequenceNumber, quint8 headerType)
{
    if (packet.size() > maxOggPagePacketBytes) {
        throw TranscriberError::failed(
            QStringLiteral("Opus packet too large for an Ogg page: %1 bytes").arg(packet.size()),
            TranscriberError::Wording::own);
    }

    const qsizetype pageStart = out.size();
    const qsizetype segments = lacingValueCount(packet.size());
    // The page is appended to out, so pageStart marks where this page begins for the checksum
    // pass.
    out.reserve(pageStart + pageHeaderBytes + segments + packet.size());

    out.append("OggS", 4);
    out.append('\0'); // stream structure version
    out.append(static_cast<char>(headerType));
    appendLittleEndian<quint64>(out, granulePosition);
    appendLittleEndian<quint32>(out, serialNumber);
    appendLittleEndian<quint32>(out, sequenceNumber);
    appendLittleEndian<quint32>(out, 0); // checksum, filled in below
    out.append(static_cast<char>(segments));
    out.append(segments - 1, static_cast<char>(255));
    out.append(static_cast<char>(packet.size() % 255));
    out.append(packet);

    // The CRC covers only this page, with its checksum field still zero, and is then written into
    // those four bytes.
    const quint32 crc = oggCRC(out.constData() + pageStart, out.size() - pageStart);
    qToLittleEndian(crc, out.data() + pageStart + crcOffset);
}

} // namespace

QByteArray makeOpusHead(quint8 channels, quint16 preSkip, quint32 inputSampleRate)
{
    QByteArray head;
    head.reserve(19);
    head.append("OpusHead", 8);
    head.append(char(1)); // version
    head.append(static_cast<char>(channels));
    appendLittleEndian<quint16>(head, preSkip);
    appendLittleEndian<quint32>(head, inputSampleRate);
    appendLittleEndian<quint16>(head, 0); // output gain
    head.append('\0');                    // channel mapping family
    return head;
}

QByteArray makeOpusTags()
{
    static constexpr char vendor[] = "Velmora";
    QByteArray tags;
    tags.reserve(23);
    tags.append("OpusTags", 8);
    appendLittleEndian<quint32>(tags, sizeof vendor - 1);
    tags.append(vendor, sizeof vendor - 1);
    appendLittleEndian<quint32>(tags, 0); // user comment count
    return tags;
}

QByteArray makeOggPage(const QByteArray &packet, quint64 granulePosition, quint32 serialNumber,
                       quint32 sequenceNumber, quint8 headerType)
{
    QByteArray page;
    appendOggPage(page, packet, granulePosition, serialNumber, sequenceNumber, headerType);
    return page;
}

quint32 oggCRC(const char *data, qsizetype size)
{
    const std::array<quint32, 256> &table = crcTable();
    quint32 crc = 0;
    for (qsizetype i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ static_cast<quint8>(data[i])) & 0xFF];
    return crc;
}

quint32 oggCRC(const QByteArray &data)
{
    return oggCRC(data.constData(), data.size());
}

QByteArray makeOggOpusFile(const QList<QByteArray> &packets, quint32 sampleRate, quint8 channels)
{
    // At 16000 Hz a frame is 320 samples, so packet i gets granule (i + 1) * 320, which counts
    // samples at the recording's own rate.
    const quint32 frameSize = sampleRate * 20u / 1000u;
    const QByteArray head = makeOpusHead(channels, 0, sampleRate);
    const QByteArray tags = makeOpusTags();

    // Each header page holds one lacing byte, since 19 and 23 bytes are both under 255, hence the
    // 2.
    qsizetype total = 2 * pageHeaderBytes + 2 + head.size() + tags.size();
    for (const QByteArray &packet : packets)
        total += pageHeaderBytes + lacingValueCount(packet.size()) + packet.size();

    QByteArray file;
    file.reserve(total);
    appendOggPage(file, head, 0, oggOpusSerialNumber, 0, oggBeginningOfStream);
    appendOggPage(file, tags, 0, oggOpusSerialNumber, 1, 0);
    for (qsizetype i = 0; i < packets.size(); ++i) {
        const bool last = i == packets.size() - 1;
        // Sequence numbers run 0 and 1 for the header pages, then i + 2 for the packets.
        appendOggPage(file, packets[i], static_cast<quint64>(i + 1) * frameSize, oggOpusSerialNumber,
                      static_cast<quint32>(i + 2), last ? oggEndOfStream : 0);
    }
    return file;
}
