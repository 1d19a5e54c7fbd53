/*
 * Builds a PKCE pair. The verifier is eight system-random 32-bit words (32 bytes) as unpadded
 * base64url. Its challenge is the SHA-256 digest of the verifier's UTF-8, encoded the same way.
 */
#include "account/pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

QString makeCodeVerifier()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return base64Url(QByteArray(reinterpret_cast<const char *>(words), sizeof words));
}

QString makeCodeChallenge(const QString &verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}
