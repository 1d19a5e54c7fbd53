/*
 * Sends the version check and turns its body into a VersionCheckReply, reading each known key only
 * when its JSON type matches.
 */
#include "ui/update/version_check_reply.h"

#include "engine/endpoints.h"
#include "platform/net/http_client.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

namespace {

std::optional<QString> stringMember(const QJsonObject &reply, const char *key)
{
    const QJsonValue value = reply.value(QLatin1String(key));
    // A missing key, null, or a value of another type gives none; for example "updateAvailable":
    // "true", a string, counts as absent.
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<bool> boolMember(const QJsonObject &reply, const char *key)
{
    const QJsonValue value = reply.value(QLatin1String(key));
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

} // namespace

QCoro::Task<HttpResponse> VersionCheckReply::request(HttpClient &http, const QString &version)
{
    // The address is built from the running version; the wait is bounded by the reply type's
    // 10-second timeout.
    co_return co_await http.get(QNetworkRequest(Endpoints::versionCheckURL(version)), timeout);
}

std::optional<VersionCheckReply> VersionCheckReply::parse(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Broken JSON, arrays and scalars give none; an empty object parses to a reply with every
    // field empty.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject reply = document.object();
    VersionCheckReply parsed;
    parsed.forceUpdate = boolMember(reply, "forceUpdate");
    parsed.updateAvailable = boolMember(reply, "updateAvailable");
    parsed.updateUrl = stringMember(reply, "updateUrl");
    parsed.latestVersion = stringMember(reply, "latestVersion");
    parsed.warningDate = stringMember(reply, "warningDate");
    parsed.forceDate = stringMember(reply, "forceDate");
    return parsed;
}
