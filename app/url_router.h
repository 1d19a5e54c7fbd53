#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// Sends each URL the browser hands back to the account code waiting for it:
// the Google redirect and the GitHub sign-in callback to the browser sign-in,
// the GitHub-linking route to the linking flow. Everything else is dropped.
class UrlRouter : public QObject
{
    Q_OBJECT

public:
    enum class Route { googleRedirect, githubCallback, linkGitHub, ignored };
    Q_ENUM(Route)

    struct Targets {
        std::function<void(const QUrl &)> authCallback; // completes the waiting browser sign-in
        std::function<QCoro::Task<>(QUrl)> linkRoute;   // the GitHub-linking route
        std::function<void()> activate;                 // brings Velmora to the front
    };

    // googleRedirectSchemePrefix: how every Google redirect scheme begins.
    UrlRouter(QString googleRedirectSchemePrefix, Targets targets, QObject *parent = nullptr);

    // Where url, as it arrived, goes. Scheme and host are compared as written:
    // "Velmora://auth/..." and "velmora://AUTH/..." go nowhere.
    static Route routeFor(const QString &url, const QString &googleRedirectSchemePrefix);

    // No callback comes near this many characters; a longer URL is refused
    // before anything parses it, so it cannot hold up the interface.
    static constexpr qsizetype maxUrlLength = 64 * 1024;

    // A browser hands over one URL at a time, and a few links opened together
    // start Velmora with a few: a sign-in callback and some more. Past this
    // many, the URLs of one call are dropped, so that no caller can hold up
    // the interface with a long list.
    static constexpr qsizetype maxUrlsPerCall = 8;

    // Starts one task per URL on the main thread, in order, and returns at once.
    void open(const QStringList &urls);

private:
    void run(Route route, const QString &url);

    QString m_googlePrefix;
    Targets m_targets;
};
