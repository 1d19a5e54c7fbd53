#pragma once

#include "platform/desktop/settings_pane_opener.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Starts the first settings application on PATH that shows the pane, detached,
// so it outlives Velmora.
class DesktopSettingsPaneOpener : public SettingsPaneOpener
{
public:
    struct Command {
        QString program;
        QStringList arguments;
    };

    // The applications that show pane, most preferred first.
    static QList<Command> candidates(Pane pane);

    bool canOpen(Pane pane) const override;
    void open(Pane pane) override;

private:
    // The first candidate on PATH, with its program resolved to a full path.
    static std::optional<Command> installed(Pane pane);
};
