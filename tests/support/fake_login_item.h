#pragma once

#include "platform/desktop/login_item_service.h"

#include <QStringList>

// Records whether the login item was registered ("register") or removed ("unregister").
class FakeLoginItem : public LoginItemService
{
public:
    QStringList calls;

    QString registerItem() override
    {
        calls.append(QStringLiteral("register"));
        return {};
    }
    QString unregisterItem() override
    {
        calls.append(QStringLiteral("unregister"));
        return {};
    }
};
