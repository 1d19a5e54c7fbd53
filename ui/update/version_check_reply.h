#pragma once

#include "platform/net/http_response.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

class HttpClient;

// The version-check reply as the service sends it: a JSON object whose keys
// are all optional; a key of another type counts as absent. Each check
// supplies its own defaults.
struct VersionCheckReply {
    std::optional<bool> forceUpdate;
    std::optional<bool> updateAvailable;
    std::optional<QString> updateUrl;
    std::optional<QString> latestVersion;
    std::optional<QString> warningDate;
    std::optional<QString> forceDate;

    static constexpr std::chrono::seconds timeout{10};

    // Asks the service about version: a GET of the version-check address, no
    // credentials. The reply's status is not looked at by either check.
    static QCoro::Task<HttpResponse> request(HttpClient &http, const QString &version);
    // None when the body is not a JSON object.
    static std::optional<VersionCheckReply> parse(const QByteArray &body);
};
