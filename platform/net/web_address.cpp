/*
 * Parses the string strictly, then keeps only valid http or https URLs that have a host; anything
 * else becomes an empty QUrl.
 */
#include "platform/net/web_address.h"

QUrl webAddress(const QString &address)
{
    return webAddress(QUrl(address, QUrl::StrictMode));
}

QUrl webAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return {};
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return {};
    return url;
}
