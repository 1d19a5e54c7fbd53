/*
 * Builds the process's deployment settings from compiled-in defaults. Each default is replaced by
 * its environment variable when that variable is set, even to an empty value. load() checks every
 * origin, the redirect scheme prefix and the hosted page, and stops at the first bad one with a
 * message; fields before that one have already been written. current() runs load() once and falls
 * back to the compiled-in URLs and prefix if it fails.
 */
#include "platform/core/build_settings.h"

#include "platform/core/build_settings_values.h"

#include <QRegularExpression>

namespace {

QString setting(const char *name, const char *compiled)
{
    const QByteArray env = qgetenv(name);
    // isNull tells an unset variable apart from one set to empty. An empty value still overrides
    // the default, so a URL setting set to empty then fails the origin check.
    return env.isNull() ? QString::fromUtf8(compiled) : QString::fromUtf8(env);
}

} // namespace

bool BuildSettings::isAcceptableOrigin(const QString &text)
{
    static const QRegularExpression origin(QStringLiteral(
        R"(^(https://[A-Za-z0-9.-]+(:[0-9]+)?|http://(127\.0\.0\.1|localhost|\[::1\])(:[0-9]+)?)$)"));
    return origin.match(text).hasMatch();
}

QString BuildSettings::load(BuildSettings &out)
{
    struct UrlSetting {
        const char *name;
        const char *compiled;
        // A pointer to member lets one loop fill every URL field.
        QUrl BuildSettings::*field;
    };
    const UrlSetting urls[] = {
        {"VELMORA_SERVICE_BASE_URL", velmora::build::serviceBaseUrl, &BuildSettings::serviceBaseUrl},
        {"VELMORA_WEBSITE_URL", velmora::build::websiteUrl, &BuildSettings::websiteUrl},
        {"VELMORA_GOOGLE_OAUTH_HOST", velmora::build::googleOAuthHost, &BuildSettings::googleOAuthHost},
        {"VELMORA_GOOGLE_TOKEN_HOST", velmora::build::googleTokenHost, &BuildSettings::googleTokenHost},
        {"VELMORA_IDENTITY_TOOLKIT_HOST", velmora::build::identityToolkitHost,
         &BuildSettings::identityToolkitHost},
        {"VELMORA_SECURE_TOKEN_HOST", velmora::build::secureTokenHost, &BuildSettings::secureTokenHost},
        {"VELMORA_GITHUB_HOST", velmora::build::githubHost, &BuildSettings::githubHost},
    };
    for (const UrlSetting &u : urls) {
        const QString text = setting(u.name, u.compiled);
        // The first unacceptable origin ends loading; the settings after it in the table are not
        // read.
        if (!isAcceptableOrigin(text))
            return QStringLiteral("%1=\"%2\" is not a valid URL: expected https://host[:port] without a path "
                                  "or trailing slash (http:// only for 127.0.0.1 or localhost)")
                .arg(QLatin1String(u.name), text);
        // StrictMode parsing of text that has already matched the origin pattern.
        out.*(u.field) = QUrl(text, QUrl::StrictMode);
    }
    out.identityApiKey = setting("VELMORA_IDENTITY_API_KEY", velmora::build::identityApiKey);
    out.googleClientId = setting("VELMORA_GOOGLE_CLIENT_ID", velmora::build::googleClientId);
    out.googleRedirectSchemePrefix =
        setting("VELMORA_GOOGLE_REDIRECT_SCHEME_PREFIX", velmora::build::googleRedirectSchemePrefix);
    // An empty or odd prefix would send other URLs to the Google sign-in.
    static const QRegularExpression schemePrefix(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*\\.$"));
    // The prefix must start with a letter, may contain letters, digits, plus, dot and hyphen, and
    // must end with a dot. For example a.b. passes, while a.b and the empty string fail.
    if (!schemePrefix.match(out.googleRedirectSchemePrefix).hasMatch())
        return QStringLiteral("VELMORA_GOOGLE_REDIRECT_SCHEME_PREFIX=\"%1\" is not the beginning of a URL "
                              "scheme ending in a dot")
            .arg(out.googleRedirectSchemePrefix);
    out.githubClientId = setting("VELMORA_GITHUB_CLIENT_ID", velmora::build::githubClientId);
    out.hostedSignInPage = setting("VELMORA_HOSTED_SIGNIN_PAGE", velmora::build::hostedSignInPage);
    // An empty page skips the check. Otherwise any strictly valid http or https URL passes, path
    // included.
    if (!out.hostedSignInPage.isEmpty()) {
        const QUrl page(out.hostedSignInPage, QUrl::StrictMode);
        if (!page.isValid() ||
            (page.scheme() != QLatin1String("https") && page.scheme() != QLatin1String("http")))
            return QStringLiteral("VELMORA_HOSTED_SIGNIN_PAGE=\"%1\" is not a valid URL")
                .arg(out.hostedSignInPage);
    }
    return {};
}

const BuildSettings &BuildSettings::current()
{
    // The application validates the settings at start and refuses to run with a
    // bad one; a library reaching this with a bad value gets the compiled-in ones.
    static const BuildSettings settings = [] {
        BuildSettings s;
        // On failure every value load() wrote is discarded, including overrides that passed. The
        // URL fields and the scheme prefix are then set from the compiled-in values.
        if (!load(s).isEmpty()) {
            s = BuildSettings{};
            s.serviceBaseUrl = QUrl(QString::fromUtf8(velmora::build::serviceBaseUrl));
            s.websiteUrl = QUrl(QString::fromUtf8(velmora::build::websiteUrl));
            s.googleOAuthHost = QUrl(QString::fromUtf8(velmora::build::googleOAuthHost));
            s.googleTokenHost = QUrl(QString::fromUtf8(velmora::build::googleTokenHost));
            s.identityToolkitHost = QUrl(QString::fromUtf8(velmora::build::identityToolkitHost));
            s.secureTokenHost = QUrl(QString::fromUtf8(velmora::build::secureTokenHost));
            s.githubHost = QUrl(QString::fromUtf8(velmora::build::githubHost));
            s.googleRedirectSchemePrefix = QString::fromUtf8(velmora::build::googleRedirectSchemePrefix);
        }
        return s;
    }();
    return settings;
}
