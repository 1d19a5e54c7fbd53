#include "platform/audio/pulse_audio_backend.h"

#include "platform/audio/pulse_audio_input.h"
#include "platform/audio/soxr_audio_converter.h"

std::unique_ptr<AudioInput> PulseAudioBackend::createInput()
{
    return std::make_unique<PulseAudioInput>();
}

std::unique_ptr<AudioConverter> PulseAudioBackend::createConverter(const AudioFormat &from,
                                                                   const AudioFormat &to)
{
    return SoxrAudioConverter::create(from, to);
}
