#pragma once

#include <QString>

// The last count user-perceived characters (extended grapheme clusters) of
// text, never splitting one; the whole text when it is not longer.
QString graphemeTail(const QString &text, int count);
