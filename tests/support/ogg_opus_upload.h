#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// What the transcription service hears in an uploaded Ogg Opus body: the two
// header packets checked, then every audio packet decoded with libopus at
// 16 kHz mono, 20 ms each, in page order. Granule positions are ignored: the
// upload counts them at 16 kHz with no pre-skip, which standard Ogg Opus
// readers refuse.
struct OggOpusUpload {
    static constexpr int sampleRate = 16000;

    bool ok = false;
    QString error; // why it could not be read, when not ok
    QByteArray opusHead;
    QByteArray opusTags;
    int packetCount = 0;
    QVector<float> samples;

    double seconds() const { return double(samples.size()) / sampleRate; }

    static OggOpusUpload decode(const QByteArray &body);
};
