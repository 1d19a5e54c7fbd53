/*
 * Routes URLs handed to the application to the account callbacks. open limits how many URLs it
 * takes and how long each may be, routeFor sorts each one by scheme, host and path, and every
 * accepted URL is queued on the event loop. There, run calls either the linking target, or the
 * sign-in callback followed by activation.
 */
#include "app/url_router.h"

#include "platform/core/log.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace {

// The scheme as written; empty when the text has none.
QString schemeOf(const QString &url)
{
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    return scheme.match(url).captured(1);
}

// The host as written (no user, no port); empty without an authority.
QString hostOf(const QString &url, qsizetype schemeLength)
{
    const QStringView rest = QStringView(url).mid(schemeLength + 1);
    if (!rest.startsWith(u"//"))
        return {};
    QStringView authority = rest.mid(2);
    for (qsizetype i = 0; i < authority.size(); ++i) {
        if (authority[i] == u'/' || authority[i] == u'?' || authority[i] == u'#') {
            authority = authority.left(i);
            break;
        }
    }
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority = authority.mid(at + 1);
    if (const qsizetype colon = authority.lastIndexOf(u':'); colon >= 0)
        authority = authority.left(colon);
    return authority.toString();
}

} // namespace

UrlRouter::UrlRouter(QString googleRedirectSchemePrefix, Targets targets, QObject *parent)
    : QObject(parent)
    , m_googlePrefix(std::move(googleRedirectSchemePrefix))
    , m_targets(std::move(targets))
{
}

UrlRouter::Route UrlRouter::routeFor(const QString &url, const QString &googleRedirectSchemePrefix)
{
    const QString scheme = schemeOf(url);
    // A Google redirect is recognized by its scheme prefix alone and is checked first; an empty
    // prefix switches this route off.
    if (!googleRedirectSchemePrefix.isEmpty() && scheme.startsWith(googleRedirectSchemePrefix))
        return Route::googleRedirect;
    if (scheme != QLatin1String("velmora"))
        return Route::ignored;
    if (hostOf(url, scheme.size()) != QLatin1String("auth"))
        return Route::ignored;
    // Only the path is decoded. contains() matches "github-callback" anywhere in it, and that test
    // comes before "link-github".
    const QString path = QUrl(url).path(QUrl::FullyDecoded);
    if (path.contains(QLatin1String("github-callback")))
        return Route::githubCallback;
    if (path.contains(QLatin1String("link-github")))
        return Route::linkGitHub;
    return Route::ignored;
}

void UrlRouter::open(const QStringList &urls)
{
    if (urls.size() > maxUrlsPerCall)
        vlog::error(lcApp, "Dropped %ld URLs of one request (at most %ld are handled)",
                    long(urls.size() - maxUrlsPerCall), long(maxUrlsPerCall));
    for (const QString &url : urls.first(std::min(urls.size(), maxUrlsPerCall))) {
        if (url.size() > maxUrlLength) {
            vlog::error(lcApp, "Refused a URL of %ld characters (at most %ld)", long(url.size()),
                        long(maxUrlLength));
            continue;
        }
        const Route route = routeFor(url, m_googlePrefix);
        if (route == Route::ignored)
            continue;
        // Queued, so open returns before any target runs and targets run in URL order. Qt drops
        // the call if the router is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, route, url] { run(route, url); }, Qt::QueuedConnection);
    }
}

void UrlRouter::run(Route route, const QString &url)
{
    // The linking task is not awaited. Both googleRedirect and githubCallback go to authCallback
    // and then to activate.
    if (route == Route::linkGitHub) {
        if (m_targets.linkRoute)
            m_targets.linkRoute(QUrl(url));
        return;
    }
    if (m_targets.authCallback)
        m_targets.authCallback(QUrl(url));
    if (m_targets.activate)
        m_targets.activate();
}
