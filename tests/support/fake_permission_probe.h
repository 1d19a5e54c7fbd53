/*
 * Stands in for the permission checks with answers the test sets on the public fields, and counts
 * microphone access requests without changing the status.
 */
#pragma once

#include "engine/permission_probe.h"

// Permissions the test sets by hand.
class FakePermissionProbe : public PermissionProbe
{
public:
    bool accessibility = true;
    MicrophoneStatus microphone = MicrophoneStatus::authorized;
    int requestCount = 0;

    bool isAccessibilityTrusted() override { return accessibility; }
    MicrophoneStatus microphoneStatus() override { return microphone; }
    QCoro::Task<void> requestMicrophoneAccess() override
    {
        ++requestCount;
        co_return;
    }
};
