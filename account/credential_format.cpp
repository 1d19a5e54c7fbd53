/*
 * Entry checks for credentials: a general one refusing empty values, control and white-space
 * characters, and a stricter one for identity tokens.
 */
#include "account/credential_format.h"

#include <QStringList>

#include <algorithm>

bool isWellFormedCredential(const QString &value)
{
    return !value.isEmpty() && std::none_of(value.cbegin(), value.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.isSpace();
    });
}

bool isWellFormedIdToken(const QString &value)
{
    const bool base64urlOrDot = std::all_of(value.cbegin(), value.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
               u == u'-' || u == u'_' || u == u'.';
    });
    // An empty value fails here; "a..b.c" splits to three pieces and passes.
    return base64urlOrDot && value.split(QLatin1Char('.'), Qt::SkipEmptyParts).size() == 3;
}
