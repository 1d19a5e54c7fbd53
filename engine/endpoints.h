#pragma once

#include <QString>
#include <QUrl>

// Every address of the maker's service and web site that Velmora calls or opens.
namespace Endpoints {
const QUrl &serviceBaseURL();
const QUrl &websiteURL();
const QUrl &transcribeURL();
const QUrl &authSyncURL();
const QUrl &authMeURL();
const QUrl &authTimezoneURL();
const QUrl &healthURL();
const QUrl &privacyURL();
const QUrl &termsURL();
QUrl versionCheckURL(const QString &version);
} // namespace Endpoints
