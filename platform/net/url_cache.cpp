/*
 * Wraps a QNetworkDiskCache kept in the given directory. store writes a reply's headers, status
 * and body as one disk entry keyed by url, and data and contains read that entry back.
 */
#include "platform/net/url_cache.h"

#include <QDir>
#include <QNetworkCacheMetaData>
#include <QNetworkRequest>
#include <QStandardPaths>

#include <memory>

UrlCache::UrlCache(const QString &directory, QObject *parent)
    : QObject(parent)
{
    m_cache.setCacheDirectory(directory);
}

UrlCache &UrlCache::shared()
{
    // Allocated once and never deleted here, so it stays valid for every caller.
    static UrlCache *cache = new UrlCache(defaultDirectory());
    return *cache;
}

QString UrlCache::defaultDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
        .filePath(QStringLiteral("url-cache"));
}

std::optional<QByteArray> UrlCache::data(const QUrl &url)
{
    // The unique_ptr deletes the device the cache returns once it has been read.
    std::unique_ptr<QIODevice> device(m_cache.data(url));
    if (!device)
        return std::nullopt;
    return device->readAll();
}

bool UrlCache::contains(const QUrl &url) const
{
    return m_cache.metaData(url).isValid();
}

bool UrlCache::store(const QUrl &url, const HttpResponse &response)
{
    QNetworkCacheMetaData meta;
    meta.setUrl(url);
    meta.setSaveToDisk(true);
    meta.setRawHeaders(response.headers);
    meta.setAttributes({{QNetworkRequest::HttpStatusCodeAttribute, response.status}});
    QIODevice *device = m_cache.prepare(meta);
    if (!device)
        return false;
    // On a short write the entry for url is removed and the prepared device is never inserted.
    if (device->write(response.body) != response.body.size()) {
        m_cache.remove(url);
        return false;
    }
    m_cache.insert(device);
    return true;
}
