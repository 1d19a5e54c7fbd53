#pragma once

#include "platform/codec/opus_converter_factory.h"

// Makes libopus converters for mono float PCM in and Opus out at the same rate.
// Stateless.
class LibopusConverterFactory : public OpusConverterFactory
{
public:
    // The encoder's complexity, chosen by bench_opus_pipeline: the cheapest
    // whose decoded speech is as close to the input as the best's, on every
    // voice it tries. It changes the encoder's effort, not the stream's format.
    static constexpr int complexity = 4;

    qint32 create(const AudioStreamDescription &input, const AudioStreamDescription &output,
                  std::unique_ptr<OpusConverter> &converter) override;
};
