#pragma once

#include "platform/audio/audio_converter.h"
#include "platform/audio/audio_format.h"
#include "platform/audio/audio_input.h"

#include <memory>

// Makes the audio objects of one recording.
class AudioBackend
{
public:
    virtual ~AudioBackend() = default;

    virtual std::unique_ptr<AudioInput> createInput() = 0;
    // Null when no converter between the two formats can be made.
    virtual std::unique_ptr<AudioConverter> createConverter(const AudioFormat &from,
                                                            const AudioFormat &to) = 0;
};
