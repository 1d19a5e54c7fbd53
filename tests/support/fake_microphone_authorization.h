#pragma once

#include "platform/audio/microphone_authorization.h"

// A microphone permission a test sets; a request grants it when grantOnRequest.
class FakeMicrophoneAuthorization : public MicrophoneAuthorization
{
public:
    MicrophoneAuthorizationStatus current = MicrophoneAuthorizationStatus::notDetermined;
    bool grantOnRequest = true;
    int requests = 0;

    MicrophoneAuthorizationStatus status() override { return current; }
    QCoro::Task<bool> requestAccess() override;
};
