/*
 * Walks back count grapheme boundaries from the end. For example, "abcd" with count 2 gives "cd",
 * while "abc" with count 5 reaches position 0 and returns the whole text.
 */
#include "transcription/grapheme_tail.h"

#include <QTextBoundaryFinder>

QString graphemeTail(const QString &text, int count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    for (int i = 0; i < count; ++i) {
        if (finder.toPreviousBoundary() <= 0)
            return text;
    }
    return text.mid(finder.position());
}
