/*
 * Splits the body into Ogg pages and flattens their packets. It then checks the two Opus header
 * packets and decodes the rest; any failure returns early with ok false and error set.
 */
#include "tests/support/ogg_opus_upload.h"

#include "tests/support/decoded_audio.h"
#include "tests/support/ogg_page.h"

#include <QList>

OggOpusUpload OggOpusUpload::decode(const QByteArray &body)
{
    OggOpusUpload upload;
    QString error;
    const QList<OggPage> pages = OggPage::readAll(body, &error);
    if (!error.isEmpty()) {
        upload.error = error;
        return upload;
    }
    QList<QByteArray> packets;
    for (const OggPage &page : pages) {
        // A packet spanning pages is rejected rather than joined.
        if (page.endsWithOpenPacket) {
            upload.error =
                QStringLiteral("page %1 carries a packet on to the next page").arg(page.sequenceNumber);
            return upload;
        }
        packets += page.packets;
    }
    if (packets.size() < 3) {
        upload.error = QStringLiteral("%1 packets: no audio").arg(packets.size());
        return upload;
    }
    upload.opusHead = packets.takeFirst();
    upload.opusTags = packets.takeFirst();
    // Byte 9 of OpusHead is the channel count, and 19 bytes is the header's minimum length.
    if (!upload.opusHead.startsWith("OpusHead") || upload.opusHead.size() < 19 ||
        upload.opusHead.at(9) != 1) {
        upload.error = QStringLiteral("no mono OpusHead packet first");
        return upload;
    }
    if (!upload.opusTags.startsWith("OpusTags")) {
        upload.error = QStringLiteral("no OpusTags packet second");
        return upload;
    }
    // sampleRate / 50 is 320 samples, one 20 ms frame at 16 kHz.
    upload.samples = decodeOpusPackets(packets, sampleRate, sampleRate / 50, &error);
    if (upload.samples.isEmpty()) {
        upload.error = error;
        return upload;
    }
    upload.packetCount = int(packets.size());
    upload.ok = true;
    return upload;
}
