/*
 * Gives QML the site's privacy and terms addresses, and opens web addresses through a UrlOpener
 * held by reference, creating one over the system opener when the application provided none.
 */
#include "ui/ground/web_pages.h"

#include "engine/endpoints.h"
#include "platform/desktop/url_opener.h"
#include "platform/net/web_address.h"
#include "ui/ground/shared_instances.h"

#include <QCoreApplication>
#include <QJSEngine>

WebPages::WebPages(UrlOpener &opener, QObject *parent)
    : QObject(parent)
    , m_opener(opener)
{
}

WebPages *WebPages::create(QQmlEngine *, QJSEngine *engine)
{
    if (!SharedInstances::get<WebPages>())
        SharedInstances::provide(new WebPages(UrlOpener::system(), qApp));
    return SharedInstances::forQml<WebPages>(engine, "WebPages");
}

QUrl WebPages::privacy()
{
    return Endpoints::privacyURL();
}

QUrl WebPages::terms()
{
    return Endpoints::termsURL();
}

bool WebPages::open(const QUrl &url)
{
    // Also addresses from the service (a download page): web pages only.
    const QUrl page = webAddress(url);
    // An invalid result from webAddress stops here, so the opener is never called with it.
    return page.isValid() && m_opener.openUrl(page);
}
