/*
 * A request decides only an undetermined status; authorized or denied stay as the test set them.
 * Every call is counted.
 */
#include "tests/support/fake_microphone_authorization.h"

QCoro::Task<bool> FakeMicrophoneAuthorization::requestAccess()
{
    ++requests;
    if (current == MicrophoneAuthorizationStatus::notDetermined)
        current = grantOnRequest ? MicrophoneAuthorizationStatus::authorized
                                 : MicrophoneAuthorizationStatus::denied;
    co_return current == MicrophoneAuthorizationStatus::authorized;
}
