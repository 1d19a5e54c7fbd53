/*
 * Takes the text up to its first grapheme boundary and upper-cases it; empty text yields an empty
 * string.
 */
#include "ui/controls/avatar_letter.h"

#include <QTextBoundaryFinder>

QString AvatarLetter::of(const QString &text)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = graphemes.toNextBoundary();
    return end <= 0 ? QString() : text.left(end).toUpper();
}
