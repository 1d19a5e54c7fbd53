// The local stand-in of the maker's service that scripts/run.sh starts: the
// real executable, spoken to by the real transcriber and sign-in manager.
#include "account/firebase_auth_manager.h"
#include "engine/app_settings.h"
#include "platform/net/http_client.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/fake_session.h"
#include "transcription/cloud_transcriber.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace std::chrono_literals;

class TestLocalService : public QObject
{
    Q_OBJECT

    QProcess m_service;
    // Base address of the running service, read from the first line it prints; each request path
    // is appended to it.
    QString m_origin;

    QNetworkRequest requestFor(const QString &path) const { return QNetworkRequest(QUrl(m_origin + path)); }

private Q_SLOTS:
    void initTestCase()
    {
        // The executable path comes from a compile-time macro. Once started, the service prints
        // its origin, and the next line waits up to ten seconds for that output.
        m_service.start(QStringLiteral(VELMORA_LOCAL_SERVICE), {});
        QVERIFY(m_service.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(m_service.canReadLine(), 10000);
        m_origin = QString::fromUtf8(m_service.readLine()).trimmed();
        // Any origin other than loopback http fails here, before a single request is sent.
        QVERIFY2(m_origin.startsWith(QLatin1String("http://127.0.0.1:")), qPrintable(m_origin));
    }

    void cleanupTestCase()
    {
        // terminate asks the process to end; the wait fails the run if it is still alive after
        // five seconds.
        m_service.terminate();
        QVERIFY(m_service.waitForFinished(5000));
    }

    void healthAnswers()
    {
        HttpClient http(Clock::system());
        const HttpResponse r = QCoro::waitFor(http.get(requestFor(QStringLiteral("/health")), 5s));
        QCOMPARE(r.status, 200);
    }

    void transcriptionSaysHowMuchAudioItHeard()
    {
        QTemporaryDir dir;
        // Settings live in an INI file inside the temporary directory, so the run reads and writes
        // no real user settings.
        AppSettings settings(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat));
        FakeSession session;
        // The transcriber gets this fake as its session, marked signed in.
        session.loggedIn = true;
        CloudTranscriber::Dependencies deps;
        deps.session = &session;
        deps.settings = &settings;
        deps.http = &HttpClient::shared();
        deps.endpoint = QUrl(m_origin + QStringLiteral("/v1/transcribe"));
        CloudTranscriber transcriber(std::move(deps));

        // Two seconds of tone, kept whole by the trim but for the last 20 ms frame's remainder.
        QVector<float> samples(32000);
        for (int i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * float(std::sin(2 * M_PI * 440 * (i + 1) / 16000.0));
        const TranscribeResult result = QCoro::waitFor(transcriber.transcribe(samples));
        QCOMPARE(result.text, QStringLiteral("The local stand-in service decoded 2.0 seconds of audio."));
    }

    void refusesWhatTheServiceWould()
    {
        HttpClient http(Clock::system());
        QNetworkRequest unsigned_ = requestFor(QStringLiteral("/v1/transcribe"));
        unsigned_.setRawHeader("Content-Type", "audio/ogg");
        // There is no Authorization header, so the service must answer 401 even though the body
        // starts with the Ogg capture pattern.
        const HttpResponse anonymous = QCoro::waitFor(http.post(unsigned_, "OggS", 5s));
        QCOMPARE(anonymous.status, 401);

        QNetworkRequest garbage = unsigned_;
        garbage.setRawHeader("Authorization", "Bearer local");
        // This request carries a bearer token, but the body is not Ogg, so the refusal is 400 with
        // a JSON error message.
        const HttpResponse bad = QCoro::waitFor(http.post(garbage, "not an ogg file", 5s));
        QCOMPARE(bad.status, 400);
        QVERIFY(QJsonDocument::fromJson(bad.body)[QStringLiteral("error")][QStringLiteral("message")]
                    .toString()
                    .startsWith(QLatin1String("Could not decode the Ogg Opus upload")));
    }

    void keepsASeededSessionAlive()
    {
        FakeSecretStore store;
        storeSession(store, QStringLiteral("local-user"), QStringLiteral("local-refresh-token"));
        AuthConfig config;
        // Sends token refresh to the local service instead of the real token host.
        config.secureTokenHost = QUrl(m_origin);
        HttpClient http(Clock::system());
        RecordingUrlOpener browser;
        BrowserAuthBridge bridge(browser, Clock::system());
        FirebaseAuthManager manager(config, store, http, Clock::system(), bridge);
        QVERIFY(manager.isLoggedIn());
        const QString token = QCoro::waitFor(manager.getIdToken());
        QVERIFY(token.startsWith(QLatin1String("local.id-token-")));
        // The refresh token comes back unchanged.
        QCOMPARE(store.value(FirebaseAuthManager::refreshTokenService, FirebaseAuthManager::keychainAccount),
                 QByteArrayLiteral("local-refresh-token"));
        // The session must still count as signed in after getting a token, not only before.
        QVERIFY(manager.isLoggedIn());
    }
};

QTEST_GUILESS_MAIN(TestLocalService)
#include "tst_local_service.moc"
