/*
 * Builds the service and website URLs from the build settings. Each accessor builds its URL once
 * and keeps it in a function-local static, so later calls return the same object. Only
 * versionCheckURL builds a new URL on every call, with the version percent-encoded into its query.
 */
#include "engine/endpoints.h"

#include "platform/core/build_settings.h"

#include <QUrlQuery>

namespace {

QString serviceBase()
{
    return BuildSettings::current().serviceBaseUrl.toString(QUrl::FullyEncoded);
}

QString websiteBase()
{
    return BuildSettings::current().websiteUrl.toString(QUrl::FullyEncoded);
}

} // namespace

namespace Endpoints {

const QUrl &serviceBaseURL()
{
    static const QUrl url(serviceBase());
    return url;
}

const QUrl &websiteURL()
{
    static const QUrl url(websiteBase());
    return url;
}

// Each use defines an accessor whose URL is its base followed by a fixed path, for example the
// service base plus /v1/transcribe.
#define VELMORA_ENDPOINT(name, base, path)                                                                   \
    const QUrl &name()                                                                                       \
    {                                                                                                        \
        static const QUrl url(base() + QStringLiteral(path));                                                \
        return url;                                                                                          \
    }

VELMORA_ENDPOINT(transcribeURL, serviceBase, "/v1/transcribe")
VELMORA_ENDPOINT(authSyncURL, serviceBase, "/v1/auth/sync")
VELMORA_ENDPOINT(authMeURL, serviceBase, "/v1/auth/me")
VELMORA_ENDPOINT(authTimezoneURL, serviceBase, "/v1/auth/timezone")
VELMORA_ENDPOINT(healthURL, serviceBase, "/health")
VELMORA_ENDPOINT(privacyURL, websiteBase, "/privacy")
VELMORA_ENDPOINT(termsURL, websiteBase, "/terms")

#undef VELMORA_ENDPOINT

QUrl versionCheckURL(const QString &version)
{
    const QString path = serviceBase() + QStringLiteral("/v1/app/version-check");
    QUrl url(path);
    if (url.isValid()) {
        // QUrlQuery leaves "+" and "&" alone in values; encode them ourselves so the
        // version arrives as written.
        QString value = QString::fromUtf8(QUrl::toPercentEncoding(version));
        url.setQuery(QStringLiteral("platform=macos&version=") + value, QUrl::StrictMode);
        if (url.isValid())
            return url;
    }
    // When the encoded form is not a valid URL, the version is appended as given.
    return QUrl(path + QStringLiteral("?platform=macos&version=") + version);
}

} // namespace Endpoints
