// A sign-in that cannot start ends at once, with the sign-in error and a line
// naming the cause: no browser can show the provider's page (xdg-open fails),
// or the build has no client id for the provider.
#include "platform/desktop/desktop_url_opener.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Sets an environment variable for one test and puts it back afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

QCoro::Task<> signIn(FirebaseAuthManager &manager, const QString &provider)
{
    if (provider == QLatin1String("google"))
        return manager.signInWithGoogle();
    return manager.signInWithGitHub();
}

} // namespace

class TestSignInStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noBrowserCanShowThePage_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("cause");
        for (const char *provider : {"google", "github"}) {
            QTest::addRow("%s, the browser fails", provider) << provider << "browser"
                                                             << "xdg-open exited with status 3";
            QTest::addRow("%s, no xdg-open", provider) << provider << "missing"
                                                       << "xdg-open could not be started";
        }
    }

    void noBrowserCanShowThePage()
    {
        QFETCH(QString, provider);
        QFETCH(QString, fault);
        QFETCH(QString, cause);
        // The browser xdg-open falls back to without a desktop's own choice.
        ScopedEnv browser("BROWSER", "false");
        QTemporaryDir empty;
        std::optional<ScopedEnv> path;
        if (fault == QLatin1String("missing"))
            path.emplace("PATH", QFile::encodeName(empty.path()));

        TestHttpServer server;
        FakeSecretStore store;
        ManualClock clock; // the 120-second wait never runs out here
        HttpClient http(clock);
        DesktopUrlOpener opener;
        BrowserAuthBridge bridge(opener, clock);
        FirebaseAuthManager manager(configFor(server), store, http, clock, bridge);
        LogCapture log;
        auto outcome = startSignIn(signIn(manager, provider));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);

        QCOMPARE(outcome->error, FirebaseAuthError::signInFailed);
        QCOMPARE(log.messages(), QStringList{QStringLiteral("Sign-in page could not be opened: ") + cause});
        QCOMPARE(log.lines().value(0).category, QStringLiteral("webAuth"));
        QCOMPARE(log.lines().value(0).shown, log.lines().value(0).message); // Velmora's own words
        QVERIFY(!bridge.hasPendingAuth());
        QVERIFY(!manager.isLoggedIn());
        QCOMPARE(server.requests().size(), 0);
    }

    void noClientId_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("line");
        QTest::addRow("google") << "google"
                                << "Sign-in not started: this build has no Google client id";
        QTest::addRow("github") << "github"
                                << "Sign-in not started: this build has no GitHub client id";
    }

    void noClientId()
    {
        QFETCH(QString, provider);
        QFETCH(QString, line);
        AuthHarness h;
        AuthConfig config = configFor(h.server);
        (provider == QLatin1String("google") ? config.googleClientId : config.githubClientId).clear();
        auto manager = h.managerWith(config);
        LogCapture log;
        auto outcome = startSignIn(signIn(*manager, provider));
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->error, FirebaseAuthError::invalidConfig);
        QCOMPARE(log.messages(QStringLiteral("auth")), QStringList{line});
        QVERIFY(h.browser.opened().isEmpty());
        QVERIFY(!h.bridge.hasPendingAuth());
    }
};

QTEST_GUILESS_MAIN(TestSignInStart)
#include "tst_sign_in_start.moc"
