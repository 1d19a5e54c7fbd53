#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

// Windows of other processes on the test desktop, seen and used as a user
// would: found by title, looked at, clicked and typed into through the X
// server (xdotool, ImageMagick's import).
namespace DesktopWindows {

// Runs a desktop tool to its end; what it printed, trimmed.
QString run(const QString &program, const QStringList &arguments);
QString xdotool(const QStringList &arguments);

// The visible top-level windows whose title is exactly title.
QStringList named(const QString &title);
// Waits for one such window; empty when none came in time.
QString waitFor(const QString &title, int timeoutMs = 10000);
// Waits until no such window is visible.
bool waitForNone(const QString &title, int timeoutMs = 10000);
// The window's place on the screen.
QRect geometry(const QString &window);
// The window as it is drawn now.
QImage grab(const QString &window);
// Saves the window as <screenshot dir>/<name>.png.
void saveScreenshot(const QString &window, const QString &name);
// The tray icon of a process: its small window that a tray host has placed
// in a panel along the top of the screen; empty when it has none.
QRect trayIconOf(qint64 pid);
// The window that has the keyboard focus.
QString focused();
// A left click at a point of the screen.
void click(QPoint onScreen);
// xdotool's key names: "Escape", "ctrl+a".
void key(const QString &keys);
} // namespace DesktopWindows
