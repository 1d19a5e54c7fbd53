#pragma once

#include "platform/desktop/login_item_service.h"

// A login item as an XDG autostart desktop entry
// ($XDG_CONFIG_HOME/autostart/velmora.desktop).
class XdgAutostartLoginItem : public LoginItemService
{
public:
    // executable: the program the entry starts; defaults to this process's binary.
    explicit XdgAutostartLoginItem(QString executable = {});

    QString registerItem() override;
    QString unregisterItem() override;

    static QString entryPath();

private:
    QString m_executable;
};
