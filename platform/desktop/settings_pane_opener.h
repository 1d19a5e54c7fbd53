#pragma once

// Brings up the desktop's settings for a permission Velmora needs.
class SettingsPaneOpener
{
public:
    enum class Pane { microphone, keyboardAccess };

    virtual ~SettingsPaneOpener() = default;
    // Whether open() has anything to start for pane. Keyboard access never
    // has: the session grants it (an X11 session), no settings pane does.
    virtual bool canOpen(Pane pane) const = 0;
    // Starts the settings application and returns at once; a failure to start
    // is not reported.
    virtual void open(Pane pane) = 0;

    // The desktop's settings applications.
    static SettingsPaneOpener &system();
};
