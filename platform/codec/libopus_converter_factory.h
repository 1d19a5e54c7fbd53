#pragma once

#include "platform/codec/opus_converter_factory.h"

// Makes libopus converters for mono float PCM in and Opus out at the same rate.
// Stateless.
class LibopusConverterFactory : public OpusConverterFactory
{
public:
    qint32 create(const AudioStreamDescription &input, const AudioStreamDescription &output,
                  std::unique_ptr<OpusConverter> &converter) override;
};
