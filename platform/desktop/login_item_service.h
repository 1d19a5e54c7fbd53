#pragma once

#include <QString>

// Registers the application to start when the user logs in.
class LoginItemService
{
public:
    virtual ~LoginItemService() = default;
    // Each returns an empty string on success, otherwise the reason.
    virtual QString registerItem() = 0;
    virtual QString unregisterItem() = 0;
};
