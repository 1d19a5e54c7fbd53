#pragma once

#include "platform/x11/clipboard.h"

#include <QtGlobal>

#include <chrono>
#include <functional>

// How much of the clipboard is kept, and how long its owner is waited for.
struct SelectionReadLimits {
    // Formats other than the plain text: larger ones are skipped unread, and
    // together they stop at maxTotalBytes.
    qsizetype maxFormatBytes = 8 << 20;
    qsizetype maxTotalBytes = 16 << 20;
    // For each answer of the owner (a transfer in pieces answers once per
    // piece): longer for the list of formats and the plain text, which are
    // what must not be lost.
    std::chrono::milliseconds textAnswerTimeout{2000};
    std::chrono::milliseconds answerTimeout{500};
    // For all the formats but the plain text together.
    std::chrono::milliseconds otherFormatsTimeout{2000};
};

// Reads the CLIPBOARD selection of the X display ($DISPLAY) over a connection
// of its own, on the calling thread, which it blocks while the owner answers:
// never call it on the GUI thread. The plain text (as "text/plain", UTF-8)
// comes first, whatever its size; then the owner's other formats under their
// own names, one image format only (PNG when offered). Stops early, keeping
// what it has, when cancelled() turns true.
ClipboardContents readClipboardSelection(const SelectionReadLimits &limits,
                                         const std::function<bool()> &cancelled);
