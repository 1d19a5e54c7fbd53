#pragma once

#include <QCoroTask>

// The two permissions dictation needs, as the system reports them.
class PermissionProbe
{
public:
    enum class MicrophoneStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

    virtual ~PermissionProbe() = default;

    // Input access: the keyboard can be observed and keys synthesised.
    virtual bool isAccessibilityTrusted() = 0;
    virtual MicrophoneStatus microphoneStatus() = 0;
    // Asks for microphone access and waits for the answer.
    virtual QCoro::Task<void> requestMicrophoneAccess() = 0;
};
