#pragma once

#include <QString>

// Proof key for one OAuth attempt: 32 random bytes as unpadded base64url
// (43 characters).
QString makeCodeVerifier();
// The S256 challenge of a verifier: SHA-256 of its UTF-8 bytes, unpadded base64url.
QString makeCodeChallenge(const QString &verifier);
