#pragma once

#include <QString>

// The alert that tells the user the running version is no longer supported:
// a critical message box with "Download Update" (the default) and "Quit", run
// modally. Velmora ends after it, whichever way it was closed.
class ForceUpdateAlert
{
public:
    enum class Choice { downloadUpdate, quit };

    static inline const QString downloadButton = QStringLiteral("Download Update");
    static inline const QString quitButton = QStringLiteral("Quit");

    // Runs the alert's own event loop until the user answers; closing it
    // without a button counts as "Quit".
    static Choice run(const QString &message, const QString &informativeText);
};
