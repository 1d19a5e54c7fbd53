/*
 * Exposes a QML singleton that opens only well-formed http or https addresses with a host, through
 * a UrlOpener held by reference; create() reuses an instance already in SharedInstances, or
 * provides one over the system opener first.
 */
#include "ui/browser.h"

#include "ui/shared_instances.h"

#include <QCoreApplication>
#include <QJSEngine>

Browser::Browser(UrlOpener &opener, QObject *parent)
    : QObject(parent)
    , m_opener(opener)
{
}

Browser *Browser::create(QQmlEngine *, QJSEngine *engine)
{
    if (!SharedInstances::get<Browser>())
        SharedInstances::provide(new Browser(UrlOpener::system(), qApp));
    return SharedInstances::forQml<Browser>(engine, "Browser");
}

QUrl Browser::webAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return {};
    return url;
}

bool Browser::open(const QString &address)
{
    const QUrl url = webAddress(address);
    // An invalid URL stops here, so the opener never sees an address webAddress rejected.
    return url.isValid() && m_opener.openUrl(url);
}
