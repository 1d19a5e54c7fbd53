#pragma once

#include <atomic>

struct _XDisplay;

// What a lost X server does to the process. Left to Xlib (and to Qt, whose
// handler calls Xlib's), every thread that meets the broken connection calls
// exit() from inside Xlib: the key monitor on the main thread and the pill's
// render thread meet it at once, and the exit handlers run twice under
// threads still running. Here the process ends once, from the main thread:
// a connection of Velmora's own is only marked dead (every later call on it
// returns at once) and Qt, finding its own connection gone in its event loop,
// ends the application; Qt's connection, which GLX draws through and which
// cannot be used past the loss, ends it where the main thread meets the loss.
// Another thread that meets it waits there for that end.
namespace X11ConnectionLoss {

// After the QGuiApplication exists: replaces the handler Qt installed with it.
void install();

// Keeps Xlib from ending the process when this connection of Velmora's own,
// used on the main thread only, is lost; lost becomes true then. Where libX11
// is older than 1.7 (no XSetIOErrorExitHandler) the loss ends the process as
// any other does.
void survive(_XDisplay *display, std::atomic<bool> *lost);
// Before the connection is closed.
void forget(_XDisplay *display);

} // namespace X11ConnectionLoss
