#pragma once

// Whether Velmora may watch and synthesise keys, the Linux stand-in for
// accessibility trust.
class InputAccess
{
public:
    virtual ~InputAccess() = default;
    virtual bool isTrusted() = 0;
};
