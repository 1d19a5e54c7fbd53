// The account state: the mirror of the sign-in manager, the profile cache,
// the start-up sync, the profile reload with its one retry, the time zone and
// the user's sign-out.
#include "account/auth_state.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace std::chrono_literals;

namespace {
const QString mePath = QStringLiteral("/v1/auth/me");
const QString syncPath = QStringLiteral("/v1/auth/sync");
const QString timezonePath = QStringLiteral("/v1/auth/timezone");
const QString tokenPath = QStringLiteral("/v1/token");

ScriptedReply profile(const QJsonObject &user)
{
    return ScriptedReply::json(200, QJsonObject{{QStringLiteral("user"), user}});
}

// Runs call and notes when it has finished.
QCoro::Task<> runToEnd(QCoro::Task<> call, std::shared_ptr<bool> done)
{
    co_await std::move(call);
    *done = true;
}

// An address where nothing listens.
QUrl closedOrigin()
{
    quint16 port = 0;
    {
        TestHttpServer gone;
        port = gone.port();
    }
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}
} // namespace

Q_DECLARE_METATYPE(ScriptedReply)
using Replies = QList<ScriptedReply>;
Q_DECLARE_METATYPE(Replies)

class TestAuthState : public QObject
{
    Q_OBJECT

    std::unique_ptr<AuthHarness> h;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_defaults;

    // A manager restored from a stored session (its first token request refreshes).
    std::unique_ptr<FirebaseAuthManager> restored(const AuthConfig *config = nullptr)
    {
        storeSession(h->store, QStringLiteral("uid-1"), QStringLiteral("refresh-1"),
                     QStringLiteral("id-stale"));
        return config ? h->managerWith(*config) : h->manager();
    }

    // Lets the start-up sync of a signed-in state finish.
    void settleStartup()
    {
        QVERIFY(h->server.waitForRequests(timezonePath, 1));
        h->server.reset();
    }

private Q_SLOTS:
    void init()
    {
        h = std::make_unique<AuthHarness>();
        m_dir = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("defaults.ini")),
                                                 QSettings::IniFormat);
        h->server.setReply(tokenPath,
                           tokenReply(QStringLiteral("eyJ.id-fresh.sig"), QStringLiteral("refresh-2")));
        h->server.setReply(syncPath, ScriptedReply::json(200, QByteArray("{}")));
        h->server.setReply(timezonePath, ScriptedReply::json(200, QByteArray("{}")));
        h->server.setReply(mePath, ScriptedReply::json(200, QByteArray("{}")));
    }

    void cleanup()
    {
        m_defaults.reset();
        m_dir.reset();
        h.reset();
    }

    void mirrorAndCache()
    {
        auto manager = h->manager();
        m_defaults->setValue(AuthState::cachedUserNameKey, QStringLiteral("Cached Name"));
        m_defaults->setValue(AuthState::cachedUserPictureKey, QStringLiteral("https://p.example/cached.png"));
        AuthState state(*manager, m_defaults.get());
        // The cache fills in until the manager's own values arrive.
        QCOMPARE(state.userName(), QStringLiteral("Cached Name"));
        QCOMPARE(state.userPicture(), QStringLiteral("https://p.example/cached.png"));
        QTRY_COMPARE(state.userName(), std::nullopt);
        QCOMPARE(state.userPicture(), std::nullopt);

        // The e-mail is mirrored at once, the name on the next pass of the loop.
        manager->setUserEmail(QStringLiteral("ada@example.com"));
        manager->setUserName(QStringLiteral("Ada"));
        QCOMPARE(state.userEmail(), QStringLiteral("ada@example.com"));
        QCOMPARE(state.userName(), std::nullopt);
        QTRY_COMPARE(state.userName(), QStringLiteral("Ada"));
        QCOMPARE(m_defaults->value(AuthState::cachedUserNameKey).toString(), QStringLiteral("Ada"));

        // No name is never written to the cache.
        manager->setUserName(std::nullopt);
        QTRY_COMPARE(state.userName(), std::nullopt);
        QCOMPARE(m_defaults->value(AuthState::cachedUserNameKey).toString(), QStringLiteral("Ada"));
        QVERIFY(h->server.requests().isEmpty()); // signed out: no start-up sync
    }

    void flagLagsOnePass()
    {
        auto manager = restored();
        AuthState state(*manager, m_defaults.get());
        QSignalSpy changed(&state, &AuthState::isLoggedInChanged);
        QVERIFY(!state.isLoggedIn());
        QTRY_VERIFY(state.isLoggedIn());
        QCOMPARE(changed.count(), 1);
        settleStartup();
    }

    void startupSync()
    {
        auto manager = restored();
        h->server.setReply(syncPath, profile({{QStringLiteral("email"), QStringLiteral("ada@example.com")},
                                              {QStringLiteral("name"), QStringLiteral("Ada Sync")}}));
        h->server.setReply(mePath, profile({{QStringLiteral("email"), QStringLiteral("ada@example.com")},
                                            {QStringLiteral("name"), QStringLiteral("Ada Profile")}}));
        qputenv("TZ", "Europe/Paris");
        AuthState state(*manager, m_defaults.get());
        QVERIFY(h->server.waitForRequests(timezonePath, 1));
        QStringList order;
        for (const auto &r : h->server.requests())
            order << r.path;
        QCOMPARE(order, (QStringList{tokenPath, syncPath, mePath, timezonePath}));

        const RecordedRequest sync = h->server.requests(syncPath).value(0);
        QCOMPARE(sync.method, QByteArray("POST"));
        QCOMPARE(sync.header("Authorization"), QByteArray("Bearer eyJ.id-fresh.sig"));
        QCOMPARE(sync.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(sync.body.isEmpty());
        const RecordedRequest me = h->server.requests(mePath).value(0);
        QCOMPARE(me.method, QByteArray("GET"));
        QCOMPARE(me.header("Authorization"), QByteArray("Bearer eyJ.id-fresh.sig"));
        const RecordedRequest tz = h->server.requests(timezonePath).value(0);
        QCOMPARE(tz.method, QByteArray("POST"));
        QCOMPARE(tz.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(tz.jsonBody(), (QJsonObject{{QStringLiteral("timezone"),
                                              QString::fromUtf8(QTimeZone::systemTimeZoneId())}}));
        QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Paris"));

        // The sync's name goes through the manager (and the cache); the profile's straight here.
        QCOMPARE(manager->userName(), QStringLiteral("Ada Sync"));
        QCOMPARE(m_defaults->value(AuthState::cachedUserNameKey).toString(), QStringLiteral("Ada Sync"));
        QTRY_COMPARE(state.userName(), QStringLiteral("Ada Profile"));
        QCOMPARE(state.userEmail(), QStringLiteral("ada@example.com"));
    }

    void syncFailures_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("error"); // -1: no error
        QTest::addRow("500") << ScriptedReply::text(500, "down") << int(FirebaseAuthError::syncFailed);
        QTest::addRow("201") << ScriptedReply::json(201, QByteArray("{}"))
                             << int(FirebaseAuthError::syncFailed);
        QTest::addRow("not JSON") << ScriptedReply::text(200, "ok") << -1;
        QTest::addRow("user not an object")
            << ScriptedReply::json(200, QByteArray(R"({"user":"ada"})")) << -1;
    }

    void syncFailures()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(int, error);
        auto manager = restored();
        manager->setUserName(QStringLiteral("Kept"));
        h->server.setReply(syncPath, reply);
        auto outcome = startSignIn(manager->syncAccount());
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->error, error < 0 ? std::nullopt : std::optional(FirebaseAuthError::Code(error)));
        QCOMPARE(manager->userName(), QStringLiteral("Kept"));
        QVERIFY(manager->isLoggedIn());
    }

    void loadUserInfo_data()
    {
        QTest::addColumn<Replies>("me");
        QTest::addColumn<Replies>("token");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("email"); // null: unchanged
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("logs");
        const QJsonObject ada{{QStringLiteral("email"), QStringLiteral("new@example.com")},
                              {QStringLiteral("name"), QStringLiteral("New Name")}};
        const ScriptedReply ok = profile(ada);
        const ScriptedReply expired = ScriptedReply::json(401, QByteArray(R"({"error":"expired"})"));
        const ScriptedReply refreshed =
            tokenReply(QStringLiteral("eyJ.id-renewed.sig"), QStringLiteral("refresh-3"));
        QTest::addRow("200") << Replies{ok} << Replies{} << true << "new@example.com"
                             << "New Name" << QStringList{};
        QTest::addRow("200 without user") << Replies{ScriptedReply::json(200, QByteArray(R"({"ok":true})"))}
                                          << Replies{} << true << QString() << QString() << QStringList{};
        QTest::addRow("user without name")
            << Replies{profile({{QStringLiteral("email"), QStringLiteral("e@x")}})} << Replies{} << true
            << "e@x"
            << "" << QStringList{};
        QTest::addRow("wrong types") << Replies{profile(
                                            {{QStringLiteral("email"), 5}, {QStringLiteral("name"), true}})}
                                     << Replies{} << true << ""
                                     << "" << QStringList{};
        QTest::addRow("500") << Replies{ScriptedReply::text(500, "oops")} << Replies{} << true << QString()
                             << QString() << QStringList{};
        QTest::addRow("401, refresh, 200")
            << Replies{expired, ok} << Replies{refreshed} << true << "new@example.com"
            << "New Name" << QStringList{};
        QTest::addRow("401 twice") << Replies{expired, expired} << Replies{refreshed} << false << ""
                                   << "" << QStringList{};
        QTest::addRow("401, then the repeat drops")
            << Replies{expired, ScriptedReply::dropMidBody(200, "{\"user\":{}}")} << Replies{refreshed}
            << false << ""
            << "" << QStringList{};
        QTest::addRow("401, refresh refused")
            << Replies{expired}
            << Replies{ScriptedReply::json(400, QByteArray(R"({"error":"TOKEN_EXPIRED"})"))} << false << ""
            << ""
            << QStringList{
                   R"(Token refresh failed: HTTP 400 - {"error":"TOKEN_EXPIRED"})",
                   "Token refresh failed: Session expired. Please sign in again.. Clearing auth state."};
        QTest::addRow("connection lost")
            << Replies{ScriptedReply::dropMidBody(200, "{\"user\":{}}")} << Replies{} << true << QString()
            << QString() << QStringList{"Failed to load user info: The network connection was lost."};
        // No reply from the token service is no refusal of the session.
        QTest::addRow("401, refresh gets no reply")
            << Replies{expired} << Replies{ScriptedReply::dropMidBody(200, "{\"id_token\":")} << true
            << QString() << QString()
            << QStringList{"Token refresh failed: The network connection was lost.. Keeping auth state.",
                           "Failed to load user info: The network connection was lost."};
    }

    void loadUserInfo()
    {
        QFETCH(Replies, me);
        QFETCH(Replies, token);
        QFETCH(bool, signedIn);
        QFETCH(QString, email);
        QFETCH(QString, name);
        QFETCH(QStringList, logs);
        auto manager = restored();
        m_defaults->setValue(AuthState::cachedUserNameKey, QStringLiteral("Cached"));
        m_defaults->setValue(AuthState::cachedUserPictureKey, QStringLiteral("https://p.example/c.png"));
        AuthState state(*manager, m_defaults.get());
        settleStartup();
        QTRY_VERIFY(state.isLoggedIn());
        manager->setUserEmail(QStringLiteral("old@example.com"));
        manager->setUserName(QStringLiteral("Old Name"));
        QTRY_COMPARE(state.userName(), QStringLiteral("Old Name"));
        QCoro::waitFor(manager->getIdToken()); // a fresh token in memory

        for (const auto &r : me)
            h->server.enqueue(mePath, r);
        for (const auto &r : token)
            h->server.enqueue(tokenPath, r);
        LogCapture log;
        QCoro::waitFor(state.loadUserInfo());
        QTRY_COMPARE(state.isLoggedIn(), signedIn);
        QCOMPARE(h->server.count(mePath), me.size());
        QCOMPARE(log.messages(), logs);

        if (email.isNull()) {
            QCOMPARE(state.userEmail(), QStringLiteral("old@example.com"));
            QCOMPARE(state.userName(), QStringLiteral("Old Name"));
        } else {
            QCOMPARE(state.userEmail(), email.isEmpty() ? std::nullopt : std::optional<QString>(email));
            QCOMPARE(state.userName(), name.isEmpty() ? std::nullopt : std::optional<QString>(name));
        }
        if (me.size() == 2 && signedIn) // the repeat carries the renewed token
            QCOMPARE(h->server.requests(mePath).value(1).header("Authorization"),
                     QByteArray("Bearer eyJ.id-renewed.sig"));
        if (!signedIn) {
            QVERIFY(!manager->isLoggedIn());
            QCOMPARE(state.suppressLoginPrompt(), true);
            QVERIFY(!m_defaults->contains(AuthState::cachedUserNameKey));
            QVERIFY(!m_defaults->contains(AuthState::cachedUserPictureKey));
        } else {
            QCOMPARE(state.suppressLoginPrompt(), false);
        }
    }

    void stateGoneMidCall_data()
    {
        QTest::addColumn<bool>("profile"); // else the time zone
        QTest::addRow("loadUserInfo") << true;
        QTest::addRow("sendTimezone") << false;
    }

    void stateGoneMidCall()
    {
        QFETCH(bool, profile);
        auto manager = restored();
        auto state = std::make_unique<AuthState>(*manager, m_defaults.get());
        settleStartup();
        // The call waits for a token refresh; the state goes meanwhile.
        manager->invalidateCachedToken();
        h->server.enqueue(tokenPath,
                          tokenReply(QStringLiteral("eyJ.id-late.sig"), QStringLiteral("refresh-3")).held());
        auto done = std::make_shared<bool>(false);
        runToEnd(profile ? state->loadUserInfo() : state->sendTimezone(), done);
        QVERIFY(h->server.waitForRequests(tokenPath, 1));
        state.reset();
        h->server.releaseHeld();
        QTRY_VERIFY(*done);
        // It ended there: nothing read from the state that was gone, nothing sent.
        QCOMPARE(h->server.count(mePath), 0);
        QCOMPARE(h->server.count(timezonePath), 0);
    }

    void lateProfileIsDropped_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<bool>("nextUser");
        const ScriptedReply old = profile({{QStringLiteral("email"), QStringLiteral("old-user@example.com")},
                                           {QStringLiteral("name"), QStringLiteral("Old User")}});
        const ScriptedReply refused = ScriptedReply::json(401, QByteArray(R"({"error":"expired"})"));
        QTest::addRow("profile after sign-out") << old << false;
        QTest::addRow("profile after another sign-in") << old << true;
        QTest::addRow("refusal after another sign-in") << refused << true;
    }

    void lateProfileIsDropped()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(bool, nextUser);
        auto manager = restored();
        AuthState state(*manager, m_defaults.get());
        settleStartup();
        QTRY_VERIFY(state.isLoggedIn());
        h->server.enqueue(mePath, reply.held());
        auto done = std::make_shared<bool>(false);
        runToEnd(state.loadUserInfo(), done);
        QVERIFY(h->server.waitForRequests(mePath, 1));

        state.signOut();
        if (nextUser) {
            auto signIn = startGitHubSignIn(*h, *manager, QStringLiteral("uid-B"),
                                            QStringLiteral("eyJ.id-B.sig"), QStringLiteral("refresh-B"));
            QTRY_VERIFY(signIn->done);
            QVERIFY(signIn->ok());
            manager->setUserEmail(QStringLiteral("b@example.com"));
            manager->setUserName(QStringLiteral("B"));
            QTRY_COMPARE(state.userName(), QStringLiteral("B"));
        }
        h->server.releaseHeld();
        QTRY_VERIFY(*done);
        QCOMPARE(h->server.count(mePath), 1);
        QCOMPARE(manager->isLoggedIn(), nextUser);
        QTRY_COMPARE(state.isLoggedIn(), nextUser);
        QCOMPARE(state.userEmail(), nextUser ? std::optional(QStringLiteral("b@example.com")) : std::nullopt);
        QCOMPARE(state.userName(), nextUser ? std::optional(QStringLiteral("B")) : std::nullopt);
        QCOMPARE(h->server.count(tokenPath), 0);
    }

    void lateSyncIsDropped()
    {
        auto manager = restored();
        AuthState state(*manager, m_defaults.get());
        settleStartup();
        h->server.enqueue(syncPath,
                          profile({{QStringLiteral("email"), QStringLiteral("old-user@example.com")},
                                   {QStringLiteral("name"), QStringLiteral("Old User")}})
                              .held());
        auto outcome = startSignIn(manager->syncAccount());
        QVERIFY(h->server.waitForRequests(syncPath, 1));
        state.signOut();
        h->server.releaseHeld();
        QTRY_VERIFY(outcome->done);
        QCOMPARE(manager->userEmail(), std::nullopt);
        QCOMPARE(manager->userName(), std::nullopt);
        QVERIFY(!m_defaults->contains(AuthState::cachedUserNameKey));
    }

    void restoreOpensTheStartupSyncOnceDone()
    {
        storeSession(h->store, QStringLiteral("uid-1"), QStringLiteral("refresh-1"),
                     QStringLiteral("id-stale"));
        h->store.hold();
        auto manager = h->manager();
        AuthState state(*manager, m_defaults.get());
        QSignalSpy restored(&state, &AuthState::sessionRestoredChanged);
        QVERIFY(!state.isSessionRestored());
        h->store.release();
        QVERIFY(restored.wait());
        // When it says restored, the flag already holds the outcome.
        QVERIFY(state.isLoggedIn());
        QVERIFY(state.isSessionRestored());
        settleStartup();
    }

    void becomingActive()
    {
        auto manager = h->manager();
        AuthState state(*manager, m_defaults.get());
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QTest::qWait(20);
        QVERIFY(h->server.requests().isEmpty()); // signed out: nothing sent

        auto signedIn = restored();
        AuthState active(*signedIn, m_defaults.get());
        settleStartup();
        QTRY_VERIFY(active.isLoggedIn());
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QVERIFY(h->server.waitForRequests(mePath, 1));
        QTest::qWait(20);
        QCOMPARE(h->server.count(mePath), 1);
    }

    void userSignOut()
    {
        auto manager = restored();
        AuthState state(*manager, m_defaults.get());
        settleStartup();
        manager->setUserName(QStringLiteral("Ada"));
        QTRY_COMPARE(m_defaults->value(AuthState::cachedUserNameKey).toString(), QStringLiteral("Ada"));
        m_defaults->setValue(AuthState::cachedUserPictureKey, QStringLiteral("https://p.example/a.png"));
        LogCapture log;
        state.signOut();
        QVERIFY(state.suppressLoginPrompt());
        QVERIFY(!manager->isLoggedIn());
        QCOMPARE(h->store.itemCount(), 0);
        QVERIFY(!m_defaults->contains(AuthState::cachedUserNameKey));
        QVERIFY(!m_defaults->contains(AuthState::cachedUserPictureKey));
        QTRY_VERIFY(!state.isLoggedIn());
        QVERIFY(log.lines().isEmpty());
        QTest::qWait(20);
        QVERIFY(h->server.requests().isEmpty());

        // The next launch finds no cached profile.
        AuthState next(*manager, m_defaults.get());
        QCOMPARE(next.userName(), std::nullopt);
        QCOMPARE(next.userPicture(), std::nullopt);
    }

    // The flag is cleared only by whoever receives the change to signed out,
    // so a sign-out that changes nothing must not set it.
    void signOutWhileSignedOutLeavesTheSignInPrompt()
    {
        auto manager = h->manager();
        AuthState state(*manager, m_defaults.get());
        QTRY_VERIFY(state.isSessionRestored());
        QSignalSpy changed(&state, &AuthState::isLoggedInChanged);
        state.signOut();
        QVERIFY(!state.suppressLoginPrompt());

        // A user who signs in later and whose refresh is refused gets the
        // sign-in window again: the change to signed out carries no flag.
        auto signIn = startGitHubSignIn(*h, *manager, QStringLiteral("uid-9"), QStringLiteral("eyJ.id-9.sig"),
                                        QStringLiteral("refresh-9"));
        QTRY_VERIFY(signIn->done);
        QVERIFY(signIn->ok());
        QTRY_VERIFY(state.isLoggedIn());
        h->server.setReply(tokenPath, ScriptedReply::json(400, QByteArray(R"({"error":"TOKEN_EXPIRED"})")));
        manager->invalidateCachedToken();
        auto refused = startGetIdToken(*manager);
        QTRY_VERIFY(refused->done);
        QTRY_VERIFY(!state.isLoggedIn());
        QCOMPARE(changed.count(), 2);
        QVERIFY(!state.suppressLoginPrompt());
    }

    void launchWithoutNetwork()
    {
        // Nothing answers at all: each refresh fails, and the session stays
        // for when the network is back.
        AuthConfig config = configFor(h->server);
        const QUrl nowhere = closedOrigin();
        config.secureTokenHost = nowhere;
        config.authSyncUrl = QUrl(nowhere.toString() + syncPath);
        config.authMeUrl = QUrl(nowhere.toString() + mePath);
        config.authTimezoneUrl = QUrl(nowhere.toString() + timezonePath);
        auto manager = restored(&config);
        LogCapture log;
        AuthState state(*manager, m_defaults.get());
        QTRY_COMPARE(log.messages(QStringLiteral("authState")).size(), 3);
        QCOMPARE(log.messages(QStringLiteral("authState")),
                 (QStringList{"Startup sync failed (non-fatal): Connection refused",
                              "Failed to load user info: Connection refused",
                              "Failed to send timezone: Connection refused"}));
        QCOMPARE(log.messages(QStringLiteral("auth")),
                 QStringList(3, "Token refresh failed: Connection refused. Keeping auth state."));
        // Every word of these is Velmora's or Qt's own: the journal shows them.
        for (const auto &line : log.lines()) {
            QCOMPARE(line.type, QtCriticalMsg);
            QCOMPARE(line.shown, line.message);
        }
        QVERIFY(manager->isLoggedIn());
        QVERIFY(state.isLoggedIn());
        QCOMPARE(h->store.itemCount(), 3);
    }

    void launchWithBackendDown()
    {
        // The token service answers, the maker's backend does not.
        AuthConfig config = configFor(h->server);
        const QUrl nowhere = closedOrigin();
        config.authSyncUrl = QUrl(nowhere.toString() + syncPath);
        config.authMeUrl = QUrl(nowhere.toString() + mePath);
        config.authTimezoneUrl = QUrl(nowhere.toString() + timezonePath);
        auto manager = restored(&config);
        LogCapture log;
        AuthState state(*manager, m_defaults.get());
        QTRY_COMPARE(log.lines().size(), 2);
        QTest::qWait(50); // the time-zone report fails too, silently
        QCOMPARE(log.messages(), (QStringList{"Startup sync failed (non-fatal): Connection refused",
                                              "Failed to load user info: Connection refused"}));
        QVERIFY(manager->isLoggedIn());
        QVERIFY(state.isLoggedIn());
    }
};

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestAuthState test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_auth_state.moc"
