#pragma once

#include "platform/net/http_response.h"

#include <QByteArray>
#include <QNetworkDiskCache>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// Downloaded replies kept on disk by address, so a later view shows them
// without a request (profile pictures). It holds only what callers store.
class UrlCache : public QObject
{
    Q_OBJECT

public:
    explicit UrlCache(const QString &directory, QObject *parent = nullptr);

    // The application's cache under the XDG cache folder, made on first use.
    static UrlCache &shared();
    static QString defaultDirectory();

    // The body stored for url, if any.
    std::optional<QByteArray> data(const QUrl &url);
    bool contains(const QUrl &url) const;
    // Keeps a reply for url; false when the cache refused it (too large).
    bool store(const QUrl &url, const HttpResponse &response);

private:
    mutable QNetworkDiskCache m_cache;
};
