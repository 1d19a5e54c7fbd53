// A new user's first run, tried as the user would, with real components only:
// the velmora executable on the test desktop, its desktop entry, a browser
// stand-in set as the desktop's browser, the keyring, and the test server
// playing Google, the identity service and the maker's service.
#include "tests/e2e/desktop_windows.h"
#include "tests/e2e/signed_in_service.h"
#include "tests/e2e/velmora_process.h"
#include "tests/support/image_search.h"
#include "tests/support/test_http_server.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

const QString clientId = QStringLiteral("123456789012-firstrun0e2e.apps.googleusercontent.com");
const QString redirectScheme = QStringLiteral("com.googleusercontent.apps.123456789012-firstrun0e2e");
const QString authorizationPath = QStringLiteral("/o/oauth2/v2/auth");
const QColor googleBlue(0x42, 0x85, 0xF4);

// Google's authorization page, the code exchange and the identity service's
// sign-in, and the maker's service, on one test server.
void playTheServices(TestHttpServer &server)
{
    // The user is already signed in to Google and consents: the page sends
    // the browser straight on to the redirect URI with a code.
    server.setHandler(authorizationPath, [](const RecordedRequest &request) {
        ScriptedReply reply = ScriptedReply::text(302, "");
        QUrl location(request.queryValue(QStringLiteral("redirect_uri")));
        location.setQuery(QStringLiteral("code=4/0AfirstRunCode&scope=email%20profile%20openid"));
        reply.headers.append({"Location", location.toString(QUrl::FullyEncoded).toUtf8()});
        return reply;
    });
    server.setReply(QStringLiteral("/token"),
                    ScriptedReply::json(200, QJsonObject{{"access_token", "ya29.first-run"},
                                                         {"id_token", "google.first.run"},
                                                         {"expires_in", 3599}}));
    server.setReply(QStringLiteral("/v1/accounts:signInWithIdp"),
                    ScriptedReply::json(200, QJsonObject{{"idToken", "eyJ.first-run-id.sig"},
                                                         {"refreshToken", "AOE-first-run-refresh"},
                                                         {"localId", "uid-first-run"},
                                                         {"email", "ada@example.com"},
                                                         {"displayName", "Ada Lovelace"},
                                                         {"expiresIn", "3600"}}));
    server.setReply(QStringLiteral("/v1/token"),
                    ScriptedReply::json(200, QJsonObject{{"id_token", "eyJ.refreshed.sig"},
                                                         {"refresh_token", "AOE-2"},
                                                         {"expires_in", "3600"}}));
    server.setReply(
        QStringLiteral("/v1/auth/sync"),
        ScriptedReply::json(200, QJsonObject{{"email", "ada@example.com"}, {"name", "Ada Lovelace"}}));
    server.setReply(QStringLiteral("/v1/auth/me"),
                    ScriptedReply::json(200, QJsonObject{{"user", QJsonObject{{"email", "ada@example.com"},
                                                                              {"name", "Ada Lovelace"}}}}));
    server.setReply(QStringLiteral("/v1/auth/timezone"), ScriptedReply::json(200, QByteArray("{}")));
    server.setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
}

} // namespace

class TestFirstRunE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        // As the README's run command does: the browser finds Velmora through its entry.
        const QString install =
            qEnvironmentVariable("VELMORA_SOURCE_DIR") + QStringLiteral("/scripts/install-desktop-entry.sh");
        QCOMPARE(QProcess::execute(install, {QStringLiteral(VELMORA_BINARY), clientId}), 0);
        SignedInService::clearSession();
    }

    void cleanupTestCase() { SignedInService::clearSession(); }

    void aNewUserSignsInWithGoogleInTheBrowser()
    {
        TestHttpServer server;
        playTheServices(server);
        const QString browserLog = m_dir.filePath(QStringLiteral("browser.log"));
        VelmoraProcess velmora;
        velmora.setSetting(QStringLiteral("autoLaunch"), QStringLiteral("false"));
        for (const char *host :
             {"VELMORA_SERVICE_BASE_URL", "VELMORA_GOOGLE_OAUTH_HOST", "VELMORA_GOOGLE_TOKEN_HOST",
              "VELMORA_IDENTITY_TOOLKIT_HOST", "VELMORA_SECURE_TOKEN_HOST"})
            velmora.setEnv(QString::fromLatin1(host), server.origin());
        velmora.setEnv(QStringLiteral("VELMORA_GOOGLE_CLIENT_ID"), clientId);
        velmora.setEnv(QStringLiteral("VELMORA_IDENTITY_API_KEY"), QStringLiteral("test-api-key"));
        velmora.setEnv(QStringLiteral("BROWSER"), qEnvironmentVariable("VELMORA_SOURCE_DIR") +
                                                      QStringLiteral("/tests/e2e/browser_standin.sh"));
        velmora.setEnv(QStringLiteral("VELMORA_TEST_BROWSER_LOG"), browserLog);
        QVERIFY(velmora.start());

        // Signed out: the sign-in window, the view's whole frame.
        const QString signIn = DesktopWindows::waitFor(QStringLiteral("Velmora"));
        QVERIFY2(!signIn.isEmpty(), qPrintable(velmora.log()));
        const QRect signInPlace = DesktopWindows::geometry(signIn);
        QCOMPARE(signInPlace.size(), QSize(380, 460));
        QTRY_VERIFY(findColour(DesktopWindows::grab(signIn), googleBlue));
        DesktopWindows::saveScreenshot(signIn, QStringLiteral("first-run-1-sign-in"));

        // Clicks Google's mark on the Google button.
        const std::optional<QPoint> mark = findColour(DesktopWindows::grab(signIn), googleBlue);
        QVERIFY(mark);
        DesktopWindows::click(signInPlace.topLeft() + *mark);
        QVERIFY2(server.waitForRequests(authorizationPath, 1, 10000), qPrintable(velmora.log()));
        const RecordedRequest page = server.requests(authorizationPath).first();
        QCOMPARE(page.queryValue(QStringLiteral("client_id")), clientId);
        QCOMPARE(page.queryValue(QStringLiteral("redirect_uri")),
                 redirectScheme + QStringLiteral(":/oauth2callback"));

        // The browser hands the redirect to a second velmora, which passes it on and ends.
        const auto browsed = [&browserLog] {
            QFile log(browserLog);
            return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        };
        QVERIFY2(velmora.waitForLog(QStringLiteral("Another instance is already running. Quitting.")),
                 qPrintable(velmora.log() + browsed()));
        QVERIFY(server.waitForRequests(QStringLiteral("/v1/accounts:signInWithIdp"), 1, 10000));
        QCOMPARE(server.requests(QStringLiteral("/token")).first().body.contains("code=4%2F0AfirstRunCode"),
                 true);

        // Signed in: the sign-in window goes, the engine starts, the account is synced.
        QVERIFY2(DesktopWindows::waitForNone(QStringLiteral("Velmora")), qPrintable(velmora.log()));
        QVERIFY(server.waitForRequests(QStringLiteral("/v1/auth/timezone"), 1, 10000));
        // Stopped while signed out, started again by the sign-in.
        QVERIFY2(velmora.log().lastIndexOf(QStringLiteral("Engine started")) >
                     velmora.log().lastIndexOf(QStringLiteral("Engine stopped")),
                 qPrintable(velmora.log()));
        QVERIFY(browsed().contains(QStringLiteral("handed over ") + redirectScheme));
    }
};

QTEST_MAIN(TestFirstRunE2E)
#include "tst_first_run_e2e.moc"
