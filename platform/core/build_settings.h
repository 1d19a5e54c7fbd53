#pragma once

#include <QString>
#include <QUrl>

// Deployment settings: compiled-in values, each overridable by the environment
// variable of the same name (VELMORA_SERVICE_BASE_URL, ...).
struct BuildSettings {
    QUrl serviceBaseUrl;
    QUrl websiteUrl;
    QString identityApiKey;
    QString googleClientId;
    // How every Google redirect scheme begins, whatever the client id.
    QString googleRedirectSchemePrefix;
    QString githubClientId;
    QString hostedSignInPage;
    QUrl googleOAuthHost;
    QUrl googleTokenHost;
    QUrl identityToolkitHost;
    QUrl secureTokenHost;
    QUrl githubHost;

    // The settings in force for this process, read once.
    static const BuildSettings &current();

    // Reads the compiled-in values and the environment. Returns an empty string
    // when every URL is usable, otherwise a message naming the bad setting.
    static QString load(BuildSettings &out);

    // An origin Velmora may talk to: https://host[:port] without path, or http
    // on the loopback host.
    static bool isAcceptableOrigin(const QString &text);
};
