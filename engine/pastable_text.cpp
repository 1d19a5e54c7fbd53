/*
 * Strips control characters from a transcript in one pass and returns the input as is when nothing
 * needs removing.
 */
#include "engine/pastable_text.h"

#include <algorithm>

namespace {

bool isKept(QChar c)
{
    return c == u'\t' || c == u'\n' || c.category() != QChar::Other_Control;
}

} // namespace

QString pastableText(const QString &transcript)
{
    // With only kept characters, the original string is returned; a CR always fails this test, so
    // it is always rewritten below.
    if (std::all_of(transcript.cbegin(), transcript.cend(), isKept))
        return transcript;
    QString text;
    text.reserve(transcript.size());
    for (qsizetype i = 0; i < transcript.size(); ++i) {
        const QChar c = transcript.at(i);
        if (c == u'\r') {
            text += u'\n';
            // A CR LF pair collapses to one newline, and a lone CR becomes one too.
            if (i + 1 < transcript.size() && transcript.at(i + 1) == u'\n')
                ++i;
        } else if (isKept(c)) {
            text += c;
        }
    }
    return text;
}
