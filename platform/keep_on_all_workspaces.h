#pragma once

class QWindow;

// Marks a window that is about to be shown as one that stays on every
// workspace and out of taskbars, pagers and the window cycle (on X11: sticky,
// desktop 0xFFFFFFFF, skip-taskbar and skip-pager). Does nothing elsewhere.
void keepOnAllWorkspaces(QWindow *window);
