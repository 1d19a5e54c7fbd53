/*
 * Hands out one input per recording, all on the backend's sound server connection, and libsoxr
 * converters between formats; the backend keeps its connection alive for as long as the backend
 * lives.
 */
#include "platform/audio/pulse_audio_backend.h"

#include "platform/audio/pulse_audio_input.h"
#include "platform/audio/pulse_connection.h"
#include "platform/audio/soxr_audio_converter.h"

PulseAudioBackend::PulseAudioBackend(std::shared_ptr<PulseConnection> connection)
    : m_connection(std::move(connection))
{
}

PulseAudioBackend::~PulseAudioBackend() = default;

std::unique_ptr<AudioInput> PulseAudioBackend::createInput()
{
    return std::make_unique<PulseAudioInput>(m_connection);
}

std::unique_ptr<AudioConverter> PulseAudioBackend::createConverter(const AudioFormat &from,
                                                                   const AudioFormat &to)
{
    // Null when libsoxr cannot convert between the two formats.
    return SoxrAudioConverter::create(from, to);
}
