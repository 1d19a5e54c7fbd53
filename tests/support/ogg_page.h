#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One page of an Ogg stream as read back from bytes, for checking what a writer made.
struct OggPage {
    quint8 version = 0;
    quint8 headerType = 0;
    quint64 granulePosition = 0;
    QByteArray serialBytes; // bytes 14..17 as stored
    quint32 serialNumber = 0;
    quint32 sequenceNumber = 0;
    quint32 storedCrc = 0;
    QList<quint8> lacing;
    QList<QByteArray> packets; // packets that end on this page
    bool endsWithOpenPacket = false;
    QByteArray bytes; // the whole page as stored

    // The page with its checksum field zeroed, ready to be checksummed again.
    QByteArray bytesWithoutCrc() const;

    // Splits a stream into pages; on a framing fault returns what was read and
    // sets error.
    static QList<OggPage> readAll(const QByteArray &stream, QString *error);
};
