#pragma once

#include <QtGlobal>

// One side of an audio format conversion, field for field as audio converters
// describe a stream: raw PCM going in, compressed packets coming out.
struct AudioStreamDescription {
    enum Format : quint32 {
        LinearPcm = 0x6C70636D, // 'lpcm'
        Opus = 0x6F707573,      // 'opus'
    };
    enum Flag : quint32 {
        IsFloat = 0x1,
        IsNonInterleaved = 0x20,
    };

    double sampleRate = 0;
    quint32 formatId = 0;
    quint32 formatFlags = 0;
    quint32 bytesPerPacket = 0; // 0 for variable-size packets
    quint32 framesPerPacket = 0;
    quint32 bytesPerFrame = 0;
    quint32 channelsPerFrame = 0;
    quint32 bitsPerChannel = 0;
    quint32 reserved = 0;

    friend bool operator==(const AudioStreamDescription &, const AudioStreamDescription &) = default;
};
