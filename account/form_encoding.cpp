/*
 * Percent-encodes a form value one code point at a time. A helper first scans the UTF-16 for lone
 * surrogates, and a string with any is returned as plain UTF-8 with no encoding. Otherwise
 * letters, digits and marks pass through as their UTF-8 bytes, and every other code point's UTF-8
 * bytes become %XX with uppercase hex.
 */
#include "account/form_encoding.h"

#include <QList>

namespace {

bool hasUnpairedSurrogate(const QString &value)
{
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= value.size() || !value.at(i + 1).isLowSurrogate())
                return true;
            // Skips the low half, so a valid pair counts as one character.
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

} // namespace

QByteArray percentEncodeFormValue(const QString &value)
{
    if (hasUnpairedSurrogate(value))
        return value.toUtf8();
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(value.size() * 3);
    const QList<uint> codePoints = value.toUcs4();
    for (const uint point : codePoints) {
        const char32_t c = point;
        const QByteArray bytes = QString::fromUcs4(&c, 1).toUtf8();
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c)) {
            out += bytes;
            continue;
        }
        for (const char b : bytes) {
            const auto u = static_cast<unsigned char>(b);
            out += '%';
            // High nibble, then low: byte 0x26 ('&') gives "%26".
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}
