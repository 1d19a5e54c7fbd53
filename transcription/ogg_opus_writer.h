#pragma once

#include <QByteArray>
#include <QList>

// The Ogg Opus upload body, built in memory: an identification page, a comment
// page, then one page per Opus packet. Granule positions count samples at the
// recording's own rate and the pre-skip is 0; the service reads exactly this.
// Pure and thread-safe.

inline constexpr quint32 oggOpusSerialNumber = 0x566D7261;

// Ogg header types.
inline constexpr quint8 oggBeginningOfStream = 2;
inline constexpr quint8 oggEndOfStream = 4;

// The largest packet one page can carry (255 lacing values).
inline constexpr qsizetype maxOggPagePacketBytes = 254 * 255 + 254;

// The 19-byte OpusHead packet.
QByteArray makeOpusHead(quint8 channels, quint16 preSkip, quint32 inputSampleRate);

// The 23-byte OpusTags packet (vendor "Velmora", no comments).
QByteArray makeOpusTags();

// One page holding exactly one whole packet. Throws TranscriberError (transcription
// failed) for a packet longer than maxOggPagePacketBytes rather than write a
// malformed page.
QByteArray makeOggPage(const QByteArray &packet, quint64 granulePosition, quint32 serialNumber,
                       quint32 sequenceNumber, quint8 headerType);

// The Ogg page checksum: CRC-32, polynomial 0x04C11DB7, not reflected, initial
// value 0, no final xor.
quint32 oggCRC(const QByteArray &data);
quint32 oggCRC(const char *data, qsizetype size);

// The whole file; throws like makeOggPage.
QByteArray makeOggOpusFile(const QList<QByteArray> &packets, quint32 sampleRate, quint8 channels);
