#pragma once

#include "platform/x11/input_access.h"

// Input access with a fixed answer.
class FakeInputAccess : public InputAccess
{
public:
    explicit FakeInputAccess(bool trusted)
        : trusted(trusted)
    {
    }
    bool isTrusted() override { return trusted; }

    bool trusted;
};
