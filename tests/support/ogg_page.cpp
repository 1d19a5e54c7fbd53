/*
 * Parses Ogg pages from raw bytes so tests can check a writer's output. For each page, the 27-byte
 * header is read field by field, the lacing table gives the body size, and the body is cut into
 * the packets that end on the page.
 */
#include "tests/support/ogg_page.h"

#include <QtEndian>

QByteArray OggPage::bytesWithoutCrc() const
{
    QByteArray copy = bytes;
    // Bytes 22 to 25 of the header hold the page checksum.
    for (int i = 22; i < 26 && i < copy.size(); ++i)
        copy[i] = 0;
    return copy;
}

QList<OggPage> OggPage::readAll(const QByteArray &stream, QString *error)
{
    QList<OggPage> pages;
    qsizetype at = 0;
    // Returns the pages read before the fault; the message names the page index and byte offset,
    // and error may be null.
    const auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("page %1 at byte %2: %3").arg(pages.size()).arg(at).arg(why);
        return pages;
    };
    const auto *u = reinterpret_cast<const uchar *>(stream.constData());
    while (at < stream.size()) {
        if (stream.size() - at < 27)
            return fail(QStringLiteral("truncated header"));
        if (stream.mid(at, 4) != "OggS")
            return fail(QStringLiteral("no capture pattern"));
        OggPage page;
        page.version = u[at + 4];
        page.headerType = u[at + 5];
        page.granulePosition = qFromLittleEndian<quint64>(u + at + 6);
        page.serialBytes = stream.mid(at + 14, 4);
        page.serialNumber = qFromLittleEndian<quint32>(u + at + 14);
        page.sequenceNumber = qFromLittleEndian<quint32>(u + at + 18);
        page.storedCrc = qFromLittleEndian<quint32>(u + at + 22);
        const int segments = u[at + 26];
        if (stream.size() - at < 27 + segments)
            return fail(QStringLiteral("truncated lacing table"));
        qsizetype bodySize = 0;
        for (int i = 0; i < segments; ++i) {
            page.lacing.append(u[at + 27 + i]);
            bodySize += u[at + 27 + i];
        }
        const qsizetype bodyStart = at + 27 + segments;
        if (stream.size() - bodyStart < bodySize)
            return fail(QStringLiteral("truncated body"));
        // The first packet starts at the body, so bytes continuing a packet from the previous page
        // appear as a packet of their own.
        qsizetype packetStart = bodyStart;
        qsizetype packetSize = 0;
        for (const quint8 value : page.lacing) {
            packetSize += value;
            // A lacing value of 255 continues the packet, so [255, 45] gives one 300-byte packet.
            // A trailing 255 leaves the last packet unterminated and not appended.
            if (value < 255) {
                page.packets.append(stream.mid(packetStart, packetSize));
                packetStart += packetSize;
                packetSize = 0;
            }
        }
        page.endsWithOpenPacket = !page.lacing.isEmpty() && page.lacing.last() == 255;
        page.bytes = stream.mid(at, 27 + segments + bodySize);
        pages.append(page);
        at = bodyStart + bodySize;
    }
    return pages;
}
