#pragma once

#include <QByteArray>
#include <QString>

// A form value from outside (authorization code, PKCE verifier, refresh
// token): Unicode letters, marks and digits stay as they are (in UTF-8), every
// other character becomes its percent-encoded UTF-8 bytes. A string that is
// not valid UTF-16 is returned unencoded.
QByteArray percentEncodeFormValue(const QString &value);
