#pragma once

#include "platform/codec/opus_converter.h"

#include <memory>

class FakeOpusConverterFactory;

// A converter of FakeOpusConverterFactory: forwards to a real one unless told to fail.
class FakeOpusConverter : public OpusConverter
{
public:
    FakeOpusConverter(FakeOpusConverterFactory &factory, std::unique_ptr<OpusConverter> real);
    ~FakeOpusConverter() override;

    qint32 setEncodeBitRate(quint32 bitsPerSecond) override;
    qint32 encodeFrame(const float *samples, quint32 sampleCount, unsigned char *packet, quint32 capacity,
                       quint32 &packetSize) override;

private:
    FakeOpusConverterFactory &m_factory;
    std::unique_ptr<OpusConverter> m_real;
};
