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

    // Mono 32-bit float samples, one buffer per channel.
    static AudioStreamDescription floatMono(int sampleRate)
    {
        AudioStreamDescription d;
        d.sampleRate = sampleRate;
        d.formatId = LinearPcm;
        d.formatFlags = IsFloat | IsNonInterleaved;
        d.bytesPerPacket = 4;
        d.framesPerPacket = 1;
        d.bytesPerFrame = 4;
        d.channelsPerFrame = 1;
        d.bitsPerChannel = 32;
        return d;
    }

    // Mono Opus packets of frameSize samples each.
    static AudioStreamDescription opusMono(int sampleRate, int frameSize)
    {
        AudioStreamDescription d;
        d.sampleRate = sampleRate;
        d.formatId = Opus;
        d.framesPerPacket = static_cast<quint32>(frameSize);
        d.channelsPerFrame = 1;
        return d;
    }
};
