// The URLs the browser hands back: which route each takes, that every route
// starts its own task after the call returns, in order, and that the routes
// reach the real browser sign-in and GitHub-linking code.
#include "account/auth_state.h"
#include "account/github_link_flow.h"
#include "app/url_router.h"
#include "platform/core/build_settings.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The prefix handed to routeFor and to every router here; the capitals row below shows it is
// matched case-sensitively.
const QString googlePrefix = QStringLiteral("com.googleusercontent.apps.");
// Its query carries a code item, which the Google sign-in test reads back from the URL that the
// waiting sign-in receives.
const QString googleRedirect =
    QStringLiteral("com.googleusercontent.apps.123456789012-abcdefghijklmnopqrstuvwxyz012345:/oauth2callback"
                   "?code=4/0AbCdEf&scope=email");

// Awaits the sign-in as a detached coroutine and stores the URL it resumes with, or sets *failed
// when it ends in FirebaseAuthError, so a test can poll either with QTRY_*; both pointers must
// stay valid until the wait ends.
QCoro::Task<> collectUrl(QCoro::Task<QUrl> wait, QUrl *url, bool *failed)
{
    // Only FirebaseAuthError is caught here; any other exception from the wait is left to the
    // task.
    try {
        *url = co_await std::move(wait);
    } catch (const FirebaseAuthError &) {
        *failed = true;
    }
}

// Confirmation callback that counts each question in *asked and refuses every time; the prompt
// text is not looked at.
QCoro::Task<bool> decline(int *asked, QString)
{
    ++*asked;
    co_return false;
}

} // namespace

// Registers Route with the meta-type system so that QTest::addColumn and QFETCH can carry it as a
// data column.
Q_DECLARE_METATYPE(UrlRouter::Route)

class TestUrlRouting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a raw string with the route routeFor must choose: the host must be exactly
    // "auth" and the scheme exactly the lower-case one, while a path that merely ends in a route
    // name still matches.
    void eachUrlTakesItsRoute_data()
    {
        using R = UrlRouter::Route;
        QTest::addColumn<QString>("url");
        QTest::addColumn<UrlRouter::Route>("route");
        QTest::newRow("Google redirect") << googleRedirect << R::googleRedirect;
        QTest::newRow("another client's Google redirect")
            << QStringLiteral("com.googleusercontent.apps.99-zz:/oauth2callback") << R::googleRedirect;
        // The same redirect in capitals is ignored rather than sent to the sign-in.
        QTest::newRow("Google prefix in capitals")
            << QStringLiteral("COM.GOOGLEUSERCONTENT.APPS.1-a:/oauth2callback") << R::ignored;
        QTest::newRow("github-callback")
            << QStringLiteral("velmora://auth/github-callback?idToken=a.b.c&refreshToken=r&uid=u")
            << R::githubCallback;
        QTest::newRow("/x/github-callback")
            << QStringLiteral("velmora://auth/x/github-callback") << R::githubCallback;
        // %2D decodes to '-', so the encoded path still counts as github-callback.
        QTest::newRow("github-callback percent-encoded")
            << QStringLiteral("velmora://auth/github%2Dcallback") << R::githubCallback;
        // User info and a port leave the route unchanged; only the host name is checked.
        QTest::newRow("github-callback with user and port")
            << QStringLiteral("velmora://someone@auth:80/github-callback") << R::githubCallback;
        QTest::newRow("link-github with githubToken")
            << QStringLiteral("velmora://auth/link-github?githubToken=gho_abc") << R::linkGitHub;
        // The route does not need the token; what happens without one is checked in the link-route
        // test.
        QTest::newRow("link-github without githubToken")
            << QStringLiteral("velmora://auth/link-github") << R::linkGitHub;
        QTest::newRow("/x/link-github") << QStringLiteral("velmora://auth/x/link-github") << R::linkGitHub;
        // A path that names both routes goes to the callback, so the callback name takes
        // precedence.
        QTest::newRow("both names: github-callback first")
            << QStringLiteral("velmora://auth/link-github/github-callback") << R::githubCallback;
        // Every row from here down must be ignored: a missing, empty, different or upper-case
        // host, a scheme in other case, an unknown path, an https address, no scheme, or an empty
        // string.
        QTest::newRow("no host") << QStringLiteral("velmora:/auth/github-callback") << R::ignored;
        QTest::newRow("no host, no slashes") << QStringLiteral("velmora:github-callback") << R::ignored;
        QTest::newRow("empty host") << QStringLiteral("velmora:///github-callback") << R::ignored;
        QTest::newRow("wrong host") << QStringLiteral("velmora://login/github-callback") << R::ignored;
        QTest::newRow("wrong host, link")
            << QStringLiteral("velmora://evil/link-github?githubToken=x") << R::ignored;
        QTest::newRow("host in capitals") << QStringLiteral("velmora://AUTH/github-callback") << R::ignored;
        QTest::newRow("VELMORA scheme") << QStringLiteral("VELMORA://auth/github-callback") << R::ignored;
        QTest::newRow("Velmora scheme")
            << QStringLiteral("Velmora://auth/link-github?githubToken=x") << R::ignored;
        QTest::newRow("other path") << QStringLiteral("velmora://auth/settings") << R::ignored;
        QTest::newRow("web address") << QStringLiteral("https://velmora.app/auth/github-callback")
                                     << R::ignored;
        QTest::newRow("no scheme") << QStringLiteral("auth/github-callback") << R::ignored;
        QTest::newRow("empty") << QString() << R::ignored;
    }

    // Calls the static classifier alone, with no router or targets, so only the routing decision
    // is tested.
    void eachUrlTakesItsRoute()
    {
        QFETCH(QString, url);
        QFETCH(UrlRouter::Route, route);
        QCOMPARE(UrlRouter::routeFor(url, googlePrefix), route);
    }

    // The prefix is a build setting of its own, so an empty client id (the
    // default build) still routes only Google's redirects to the sign-in.
    void theGooglePrefixDoesNotDependOnTheClientId()
    {
        // Forces the default empty client id; the variable is cleared at the end so that later
        // tests see it unset.
        qputenv("VELMORA_GOOGLE_CLIENT_ID", "");
        BuildSettings settings;
        // load returns an empty problem string on success, so an empty client id is not an error
        // by itself.
        QCOMPARE(BuildSettings::load(settings), QString());
        // With no prefix variable set, load yields the same prefix as googlePrefix whatever the
        // client id.
        QCOMPARE(settings.googleRedirectSchemePrefix, googlePrefix);
        // An empty client id must not turn unrelated URLs into Google redirects.
        QCOMPARE(UrlRouter::routeFor(QStringLiteral("velmora://auth/settings"),
                                     settings.googleRedirectSchemePrefix),
                 UrlRouter::Route::ignored);
        QCOMPARE(
            UrlRouter::routeFor(QStringLiteral("https://example.com/"), settings.googleRedirectSchemePrefix),
            UrlRouter::Route::ignored);
        qunsetenv("VELMORA_GOOGLE_CLIENT_ID");
    }

    // Each row is a prefix that load must refuse: empty, missing its trailing dot, or containing a
    // space that cannot start a URL scheme.
    void anEmptyOrOddPrefixStopsTheStart_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("empty") << QString();
        QTest::newRow("no dot at the end") << QStringLiteral("com.googleusercontent.apps");
        QTest::newRow("not a scheme") << QStringLiteral("com google.");
    }

    void anEmptyOrOddPrefixStopsTheStart()
    {
        QFETCH(QString, prefix);
        qputenv("VELMORA_GOOGLE_REDIRECT_SCHEME_PREFIX", prefix.toUtf8());
        BuildSettings settings;
        const QString problem = BuildSettings::load(settings);
        // Unset right after load and before any check that could return early, so a failing row
        // cannot leak the variable into later tests.
        qunsetenv("VELMORA_GOOGLE_REDIRECT_SCHEME_PREFIX");
        // The message starts with the variable name and '=', so it says which setting is wrong.
        QVERIFY2(problem.startsWith(QStringLiteral("VELMORA_GOOGLE_REDIRECT_SCHEME_PREFIX=")),
                 qPrintable(problem));
    }

    void urlsAreRoutedInOrderEachInItsOwnTaskAfterTheCall()
    {
        QStringList events;
        UrlRouter::Targets targets;
        // Records the path of each URL that reaches the auth callback.
        targets.authCallback = [&](const QUrl &url) { events << QStringLiteral("callback ") + url.path(); };
        targets.linkRoute = [&](QUrl url) -> QCoro::Task<> {
            events << QStringLiteral("link ") + url.path();
            co_return;
        };
        // Records each activation, so the expected list shows where the router brings the window
        // forward.
        targets.activate = [&] { events << QStringLiteral("activate"); };
        UrlRouter router(googlePrefix, targets);

        // Four URLs: a link, an unknown host, a GitHub callback and a Google redirect; the unknown
        // host adds nothing, so 1 + 2 + 2 = 5 events.
        router.open({QStringLiteral("velmora://auth/link-github?githubToken=t"),
                     QStringLiteral("velmora://elsewhere/x"),
                     QStringLiteral("velmora://auth/github-callback"), googleRedirect});
        QVERIFY(events.isEmpty()); // nothing runs inside the call
        // QTRY spins the event loop, which is where the router's tasks run.
        QTRY_COMPARE(events.size(), 5);
        // Both callback routes are followed by activate; the link route is not, and the order
        // matches the input.
        QCOMPARE(events,
                 QStringList({QStringLiteral("link /link-github"),
                              QStringLiteral("callback /github-callback"), QStringLiteral("activate"),
                              QStringLiteral("callback /oauth2callback"), QStringLiteral("activate")}));
    }

    // Of one call's URLs only the first few are routed, in order; the rest
    // are dropped with one line that counts them, and a later call is routed.
    void onlyTheFirstFewUrlsOfACallAreRouted_data()
    {
        QTest::addColumn<int>("given");
        QTest::addColumn<QStringList>("logged");
        // Exactly the limit of eight logs nothing.
        QTest::newRow("as many as are handled") << 8 << QStringList();
        QTest::newRow("one more") << 9
                                  << QStringList{QStringLiteral(
                                         "Dropped 1 URLs of one request (at most 8 are handled)")};
        // 200,000 − 8 = 199,992 URLs are dropped and reported in one line, not one line per URL.
        QTest::newRow("200,000") << 200000
                                 << QStringList{QStringLiteral(
                                        "Dropped 199992 URLs of one request (at most 8 are handled)")};
    }

    void onlyTheFirstFewUrlsOfACallAreRouted()
    {
        QFETCH(int, given);
        QFETCH(QStringList, logged);
        QStringList routed;
        UrlRouter::Targets targets;
        // mid(1) removes the leading slash, e.g. "/3/github-callback" becomes "3/github-callback".
        targets.authCallback = [&routed](const QUrl &url) { routed << url.path().mid(1); };
        UrlRouter router(googlePrefix, targets);
        QStringList urls;
        for (int i = 0; i < given; ++i)
            urls << QStringLiteral("velmora://auth/%1/github-callback").arg(i);
        // Created before open so that the drop message is captured.
        LogCapture log;
        router.open(urls);
        // The limit counts per call, so this single later URL is still routed after an overflowing
        // call.
        router.open({QStringLiteral("velmora://auth/later/github-callback")});
        // Waiting for the later URL is enough, because routing keeps the order of the calls, as
        // the expected list shows.
        QTRY_VERIFY(routed.contains(QStringLiteral("later/github-callback")));
        QStringList expected;
        for (int i = 0; i < 8; ++i)
            expected << QStringLiteral("%1/github-callback").arg(i);
        expected << QStringLiteral("later/github-callback");
        QCOMPARE(routed, expected);
        // The "app" category holds exactly the drop line or nothing; the next check requires it to
        // be critical.
        QCOMPARE(log.messages(QStringLiteral("app")), logged);
        if (!logged.isEmpty())
            QVERIFY(log.has(QtCriticalMsg, QStringLiteral("app"), logged.first()));
    }

    // A Google redirect completes the waiting sign-in, then Velmora comes forward.
    void aGoogleRedirectCompletesTheWaitingSignIn()
    {
        AuthHarness h;
        QUrl received;
        bool failed = false;
        // Starts a sign-in, so the bridge holds a pending request for the redirect to complete.
        collectUrl(h.bridge.authenticate(QUrl(QStringLiteral("https://accounts.example/auth")), QString()),
                   &received, &failed);
        QVERIFY(h.bridge.hasPendingAuth());
        int activations = 0;
        // Targets in the order authCallback, linkRoute, activate: the redirect goes to the bridge,
        // there is no link route, and activations are counted.
        UrlRouter router(
            googlePrefix,
            {[&](const QUrl &url) { h.bridge.handleAuthCallback(url); }, {}, [&] { ++activations; }});
        router.open({googleRedirect});
        // Filled only once the event loop has run the router's task and the bridge has resumed
        // collectUrl.
        QTRY_VERIFY(!received.isEmpty());
        QVERIFY(!failed);
        // The code item reaches the waiting sign-in unchanged from the redirect.
        QCOMPARE(QUrlQuery(received).queryItemValue(QStringLiteral("code")), QStringLiteral("4/0AbCdEf"));
        QCOMPARE(activations, 1);
    }

    // The link route without a token only fails the waiting sign-in and
    // brings Velmora forward; with one it asks first, and a refusal sends nothing.
    void theLinkRouteCancelsTheWaitingSignInAndAsksBeforeLinking_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("questions");
        // Without a token, nothing is asked.
        QTest::newRow("without githubToken") << QStringLiteral("velmora://auth/link-github") << 0;
        // With a token, exactly one question is asked and refused.
        QTest::newRow("with githubToken")
            << QStringLiteral("velmora://auth/link-github?githubToken=gho_x") << 1;
    }

    void theLinkRouteCancelsTheWaitingSignInAndAsksBeforeLinking()
    {
        QFETCH(QString, url);
        QFETCH(int, questions);
        AuthHarness h;
        QTemporaryDir dir;
        // Kept in a temporary directory so AuthState's defaults never touch real settings.
        QSettings defaults(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        const auto manager = h.manager();
        AuthState state(*manager, &defaults);
        GitHubLinkFlow flow(*manager, state, h.bridge);
        int asked = 0;
        int activations = 0;
        // Every confirmation refuses, so the token row must stop before anything is linked.
        flow.setConfirmation([&asked](QString prompt) { return decline(&asked, prompt); });
        // The activation is counted on the flow; the router's activate below is empty, so any
        // count comes from the flow itself.
        flow.setActivation([&activations] { ++activations; });
        QUrl received;
        bool failed = false;
        collectUrl(h.bridge.authenticate(QUrl(QStringLiteral("https://accounts.example/auth")), QString()),
                   &received, &failed);

        // The link route is handed to the flow, and its task is returned for the router to run.
        UrlRouter router(googlePrefix, {[&](const QUrl &u) { h.bridge.handleAuthCallback(u); },
                                        [&flow](QUrl u) { return flow.handleLinkRoute(u); },
                                        {}});
        router.open({url});
        QTRY_COMPARE(activations, 1);
        // In both rows, the pending sign-in ends in FirebaseAuthError.
        QTRY_VERIFY(failed);
        QCOMPARE(asked, questions);
        // No request reaches the server: with no token nothing is sent, and with one the refusal
        // stops it.
        QCOMPARE(h.server.requests().size(), 0);
    }
};

// Builds the application object and runs every private slot; the .moc include is needed because
// the Q_OBJECT class sits in a .cpp file.
QTEST_MAIN(TestUrlRouting)
#include "tst_url_routing.moc"
