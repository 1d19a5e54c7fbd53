/*
 * Declares the libopus-backed OpusConverter. The encoder type is only forward-declared, so
 * including this header does not pull in opus.h.
 */
#pragma once

#include "platform/codec/opus_converter.h"

struct OpusEncoder;

// OpusConverter over a libopus encoder.
class LibopusConverter : public OpusConverter
{
public:
    // Takes ownership of encoder.
    LibopusConverter(OpusEncoder *encoder, quint32 frameSize);
    ~LibopusConverter() override;
    LibopusConverter(const LibopusConverter &) = delete;
    LibopusConverter &operator=(const LibopusConverter &) = delete;

    qint32 setEncodeBitRate(quint32 bitsPerSecond) override;
    qint32 encodeFrame(const float *samples, quint32 sampleCount, unsigned char *packet, quint32 capacity,
                       quint32 &packetSize) override;

private:
    OpusEncoder *m_encoder;
    // The sample count that every encodeFrame call must match exactly.
    quint32 m_frameSize;
};
