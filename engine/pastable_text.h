#pragma once

#include <QString>

// A transcript as it may go onto the clipboard: in a terminal or an editor
// that interprets control characters, an escape sequence, a bell or a
// carriage return in the service's text would be input the user never spoke.
// Control characters (C0, DEL, C1) are left out except tab and newline; CR LF
// and a lone CR become a newline. Everything else stays as it is, emoji,
// direction marks and joiners included.
QString pastableText(const QString &transcript);
