/*
 * Builds this platform's audio backend and microphone authorization, both on the shared sound
 * server connection, so both read the same connection state.
 */
#include "platform/audio/audio_factory.h"

#include "platform/audio/pulse_audio_backend.h"
#include "platform/audio/pulse_connection.h"
#include "platform/audio/pulse_microphone_authorization.h"

std::shared_ptr<AudioBackend> createAudioBackend()
{
    return std::make_shared<PulseAudioBackend>(PulseConnection::shared());
}

std::unique_ptr<MicrophoneAuthorization> createMicrophoneAuthorization()
{
    return std::make_unique<PulseMicrophoneAuthorization>(PulseConnection::shared());
}
