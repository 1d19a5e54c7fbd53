#pragma once

#include "platform/audio/audio_backend.h"
#include "platform/audio/microphone_authorization.h"

#include <memory>

// The audio implementations of this platform, chosen in one place.
std::shared_ptr<AudioBackend> createAudioBackend();
std::unique_ptr<MicrophoneAuthorization> createMicrophoneAuthorization();
