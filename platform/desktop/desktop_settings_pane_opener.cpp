/*
 * Finds a settings application for a permission pane and starts it detached. candidates() lists
 * programs per pane in order of preference. installed() searches PATH for each candidate in turn
 * and returns the first one found. canOpen() and open() each repeat that search, so a program
 * installed or removed in between is noticed. Keyboard access has no candidates, so it can never
 * be opened.
 */
#include "platform/desktop/desktop_settings_pane_opener.h"

#include <QProcess>
#include <QStandardPaths>

QList<DesktopSettingsPaneOpener::Command> DesktopSettingsPaneOpener::candidates(Pane pane)
{
    switch (pane) {
    case Pane::microphone:
        return {
            {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
            {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
            {QStringLiteral("systemsettings5"), {QStringLiteral("kcm_pulseaudio")}},
            // XFCE's sound settings are its PulseAudio plugin's pavucontrol.
            {QStringLiteral("pavucontrol"), {}},
        };
    case Pane::keyboardAccess:
        return {};
    }
    // Reached only by a pane value outside the enumerators, which then gets no candidates.
    return {};
}

std::optional<DesktopSettingsPaneOpener::Command> DesktopSettingsPaneOpener::installed(Pane pane)
{
    // Each command is taken by copy, so resolving its program leaves the candidate list untouched.
    // For example, without gnome-control-center but with systemsettings, this yields
    // systemsettings's full path with kcm_pulseaudio.
    for (Command command : candidates(pane)) {
        command.program = QStandardPaths::findExecutable(command.program);
        if (!command.program.isEmpty())
            return command;
    }
    return std::nullopt;
}

bool DesktopSettingsPaneOpener::canOpen(Pane pane) const
{
    return installed(pane).has_value();
}

void DesktopSettingsPaneOpener::open(Pane pane)
{
    if (const std::optional<Command> command = installed(pane))
        QProcess::startDetached(command->program, command->arguments);
}

SettingsPaneOpener &SettingsPaneOpener::system()
{
    static DesktopSettingsPaneOpener opener;
    return opener;
}
