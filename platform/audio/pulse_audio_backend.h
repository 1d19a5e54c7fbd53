#pragma once

#include "platform/audio/audio_backend.h"

#include <memory>

class PulseConnection;

// Recordings from the sound server's default source, on the process's one
// connection to it, converted with libsoxr.
class PulseAudioBackend : public AudioBackend
{
public:
    explicit PulseAudioBackend(std::shared_ptr<PulseConnection> connection);
    ~PulseAudioBackend() override;

    std::unique_ptr<AudioInput> createInput() override;
    std::unique_ptr<AudioConverter> createConverter(const AudioFormat &from, const AudioFormat &to) override;

private:
    std::shared_ptr<PulseConnection> m_connection;
};
