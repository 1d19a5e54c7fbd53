#pragma once

// Xlib and its extensions, for platform/ sources only; include it after every
// other header. Xlib's KeyCode type would clash with our KeyCode namespace, so
// it is spelled XKeyCode here.
#define KeyCode XKeyCode
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef KeyCode
