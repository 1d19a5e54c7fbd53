#pragma once

#include "platform/audio/microphone_authorization.h"

// Linux grants no per-application microphone access: recording is possible
// when the sound server answers and has a default source. No server is
// `restricted` (nothing the user can allow), a server without an input device
// `denied` (the user can connect or choose one); nothing is ever undetermined.
class PulseMicrophoneAuthorization : public MicrophoneAuthorization
{
public:
    MicrophoneAuthorizationStatus status() override;
    // There is nobody to ask: yields whether recording is possible now.
    QCoro::Task<bool> requestAccess() override;
};
