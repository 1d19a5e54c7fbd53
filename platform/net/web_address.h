#pragma once

#include <QString>
#include <QUrl>

// The address as a URL when it is a well-formed http or https address with a
// host; an empty URL otherwise. Addresses that come from a server pass through
// here before Velmora opens or fetches them, so none can name a local file, a
// script or another program's scheme.
QUrl webAddress(const QString &address);
QUrl webAddress(const QUrl &url);
