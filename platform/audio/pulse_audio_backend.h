#pragma once

#include "platform/audio/audio_backend.h"

// Recordings from the PulseAudio default source, converted with libsoxr.
class PulseAudioBackend : public AudioBackend
{
public:
    std::unique_ptr<AudioInput> createInput() override;
    std::unique_ptr<AudioConverter> createConverter(const AudioFormat &from, const AudioFormat &to) override;
};
