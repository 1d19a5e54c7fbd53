#pragma once

#include <QString>
#include <QUrl>

// Where the account code sends its requests and with which identifiers.
struct AuthConfig {
    QString identityApiKey; // the identity service's web API key
    QString googleClientId; // installed-application OAuth client
    QString githubClientId;
    QString hostedSignInPage; // sent as "requestUri"
    QUrl secureTokenHost;     // token refresh, "/v1/token"
    QUrl googleOAuthHost;     // authorization page, "/o/oauth2/v2/auth"
    QUrl googleTokenHost;     // code exchange, "/token"
    QUrl identityToolkitHost; // "/v1/accounts:signInWithIdp"
    QUrl githubHost;          // "/login/oauth/authorize"
    QUrl serviceBaseUrl;      // the maker's service
    QUrl authSyncUrl;
    QUrl authMeUrl;
    QUrl authTimezoneUrl;

    // The deployment's settings and endpoint constants.
    static AuthConfig fromBuildSettings();
};
