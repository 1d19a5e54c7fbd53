/*
 * Builds the account code's settings in one place: client identifiers, the API key and provider
 * hosts are copied from the current build settings. The four service URLs come from the endpoint
 * constants.
 */
#include "account/auth_config.h"

#include "engine/endpoints.h"
#include "platform/core/build_settings.h"

// Returns a new value on every call; nothing here is cached.
AuthConfig AuthConfig::fromBuildSettings()
{
    const BuildSettings &s = BuildSettings::current();
    AuthConfig c;
    c.identityApiKey = s.identityApiKey;
    c.googleClientId = s.googleClientId;
    c.githubClientId = s.githubClientId;
    c.hostedSignInPage = s.hostedSignInPage;
    c.secureTokenHost = s.secureTokenHost;
    c.googleOAuthHost = s.googleOAuthHost;
    c.googleTokenHost = s.googleTokenHost;
    c.identityToolkitHost = s.identityToolkitHost;
    c.githubHost = s.githubHost;
    c.serviceBaseUrl = Endpoints::serviceBaseURL();
    c.authSyncUrl = Endpoints::authSyncURL();
    c.authMeUrl = Endpoints::authMeURL();
    c.authTimezoneUrl = Endpoints::authTimezoneURL();
    return c;
}
