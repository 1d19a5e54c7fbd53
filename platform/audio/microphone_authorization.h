#pragma once

#include <QCoroTask>

// Whether Velmora may record the microphone, as the four states of a system
// permission (numbered as the permission checks expect).
enum class MicrophoneAuthorizationStatus {
    notDetermined = 0,
    restricted = 1, // nothing any setting allows (Linux: no sound server)
    denied = 2,     // the user can allow it (Linux: no input device)
    authorized = 3,
};

class MicrophoneAuthorization
{
public:
    virtual ~MicrophoneAuthorization() = default;

    virtual MicrophoneAuthorizationStatus status() = 0;
    // Asks for access where the system asks the user; yields whether access is granted.
    virtual QCoro::Task<bool> requestAccess() = 0;
};
