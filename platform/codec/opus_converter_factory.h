#pragma once

#include "platform/codec/audio_stream_description.h"
#include "platform/codec/opus_converter.h"

#include <memory>

// Makes Opus converters; callers hold one per encoding job.
class OpusConverterFactory
{
public:
    virtual ~OpusConverterFactory() = default;

    // Status 0 and a converter on success; otherwise a non-zero status and, as a
    // rule, no converter. Safe to call from any thread.
    virtual qint32 create(const AudioStreamDescription &input, const AudioStreamDescription &output,
                          std::unique_ptr<OpusConverter> &converter) = 0;
};
