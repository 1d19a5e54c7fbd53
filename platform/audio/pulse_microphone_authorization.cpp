#include "platform/audio/pulse_microphone_authorization.h"

#include "platform/audio/pulse_audio_input.h"

MicrophoneAuthorizationStatus PulseMicrophoneAuthorization::status()
{
    PulseAudioInput probe;
    if (!probe.isServerReachable())
        return MicrophoneAuthorizationStatus::restricted;
    if (!probe.nativeFormat().isValid())
        return MicrophoneAuthorizationStatus::denied;
    return MicrophoneAuthorizationStatus::authorized;
}

QCoro::Task<bool> PulseMicrophoneAuthorization::requestAccess()
{
    co_return status() == MicrophoneAuthorizationStatus::authorized;
}
