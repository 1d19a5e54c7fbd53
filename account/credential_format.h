#pragma once

#include <QString>

// The entry checks for the credentials a sign-in or link callback, or a
// service's reply, hands over (identity and refresh tokens, user ids,
// authorization codes, GitHub tokens).
// Such values end up in request headers, form bodies and the keyring, so one
// that holds a character no real credential holds is refused where it enters.

// Non-empty, with no control character (C0, DEL, C1) and no white space.
bool isWellFormedCredential(const QString &value);

// Three non-empty base64url pieces joined by dots; empty pieces (two dots in
// a row, a dot at either end) are passed over.
bool isWellFormedIdToken(const QString &value);
