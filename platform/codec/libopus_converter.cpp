/*
 * Wraps one owned libopus encoder. Bit-rate changes go straight to the encoder, and each
 * encodeFrame call turns exactly one frame of float samples into one packet.
 */
#include "platform/codec/libopus_converter.h"

#include <opus.h>

#include <algorithm>
#include <limits>

LibopusConverter::LibopusConverter(OpusEncoder *encoder, quint32 frameSize)
    : m_encoder(encoder)
    , m_frameSize(frameSize)
{
}

LibopusConverter::~LibopusConverter()
{
    opus_encoder_destroy(m_encoder);
}

qint32 LibopusConverter::setEncodeBitRate(quint32 bitsPerSecond)
{
    // A larger value would turn negative in the cast to opus_int32, so it is refused as a bad
    // argument.
    if (bitsPerSecond > static_cast<quint32>(std::numeric_limits<opus_int32>::max()))
        return OPUS_BAD_ARG;
    return opus_encoder_ctl(m_encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(bitsPerSecond)));
}

qint32 LibopusConverter::encodeFrame(const float *samples, quint32 sampleCount, unsigned char *packet,
                                     quint32 capacity, quint32 &packetSize)
{
    packetSize = 0;
    if (!samples || !packet || sampleCount != m_frameSize)
        return OPUS_BAD_ARG;
    // libopus is given at most 1275 bytes of room, even when capacity is larger.
    const opus_int32 room = static_cast<opus_int32>(std::min<quint32>(capacity, 1275));
    const opus_int32 written =
        opus_encode_float(m_encoder, samples, static_cast<int>(sampleCount), packet, room);
    // A negative result is a libopus error code and becomes the status, with packetSize still 0.
    if (written < 0)
        return written;
    packetSize = static_cast<quint32>(written);
    return 0;
}
