#pragma once

#include <QtGlobal>

// An Opus encoder made for one stream. Every operation returns a status: 0 on
// success, otherwise a negative libopus error code. Destroying it releases the
// encoder. Each instance is used by one thread at a time.
class OpusConverter
{
public:
    virtual ~OpusConverter() = default;

    virtual qint32 setEncodeBitRate(quint32 bitsPerSecond) = 0;

    // Encodes exactly one frame of framesPerPacket samples into packet (capacity
    // bytes). On success packetSize is the packet's length; on failure it is 0.
    virtual qint32 encodeFrame(const float *samples, quint32 sampleCount, unsigned char *packet,
                               quint32 capacity, quint32 &packetSize) = 0;
};
