// Whole dictations with real components only: the velmora executable, X key
// events from xdotool, speech played into the sound server, a real text field
// receiving the paste, the keyring and a stand-in of the maker's service.
#include "account/firebase_auth_manager.h"
#include "platform/libsecret_store.h"
#include "tests/e2e/velmora_process.h"
#include "tests/support/test_http_server.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

void xdotool(const QStringList &args)
{
    QProcess::execute(QStringLiteral("xdotool"), args);
}

// Plays a file into the null sink the microphone listens to, without waiting.
QProcess *play(const QString &wav, QObject *parent)
{
    auto *p = new QProcess(parent);
    p->start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=50"), wav});
    return p;
}

const QRegularExpression mockText(QStringLiteral(R"(^Hello, this is a test transcription \((\d+\.\d)s\)$)"));

} // namespace

class TestDictationE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_speech;
    QLineEdit *m_field = nullptr;

    std::unique_ptr<VelmoraProcess> startVelmora()
    {
        auto velmora = std::make_unique<VelmoraProcess>();
        velmora->setSetting(QStringLiteral("selectedHotkey"), QStringLiteral("control"));
        velmora->setSetting(QStringLiteral("hasCompletedOnboarding"), QStringLiteral("true"));
        velmora->setSetting(QStringLiteral("autoLaunch"), QStringLiteral("false"));
        velmora->setEnv(QStringLiteral("VELMORA_SERVICE_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
        return velmora;
    }

    void focusField()
    {
        m_field->clear();
        m_field->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_field));
        m_field->setFocus();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"),
                                   {QStringLiteral("-w"), m_speech,
                                    QStringLiteral("Testing one two three, this is a dictation test.")}),
                 0);
        m_field = new QLineEdit;
        m_field->resize(600, 40);
        m_field->show();
    }

    void cleanupTestCase() { delete m_field; }

    void holdSpeakReleasePastesTheTranscriptAndRestoresTheClipboard()
    {
        focusField();
        QApplication::clipboard()->setText(QStringLiteral("what the user had copied"));
        auto velmora = startVelmora();
        QVERIFY(velmora->start());
        QVERIFY2(velmora->waitForLog(QStringLiteral("Engine started")), qPrintable(velmora->log()));

        xdotool({QStringLiteral("keydown"), QStringLiteral("Control_L")});
        QVERIFY2(velmora->waitForLog(QStringLiteral("Recording started")), qPrintable(velmora->log()));
        QProcess *player = play(m_speech, this);
        QVERIFY(player->waitForFinished(20000));
        QTest::qWait(300);
        xdotool({QStringLiteral("keyup"), QStringLiteral("Control_L")});

        QTRY_VERIFY_WITH_TIMEOUT(mockText.match(m_field->text()).hasMatch(), 10000);
        const double seconds = mockText.match(m_field->text()).captured(1).toDouble();
        QVERIFY2(seconds > 2.0 && seconds < 8.0, qPrintable(m_field->text()));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(), QStringLiteral("what the user had copied"), 3000);
    }

    void escapeDuringARecordingPastesNothing()
    {
        focusField();
        auto velmora = startVelmora();
        QVERIFY(velmora->start());
        QVERIFY(velmora->waitForLog(QStringLiteral("Engine started")));
        xdotool({QStringLiteral("keydown"), QStringLiteral("Control_L")});
        QVERIFY(velmora->waitForLog(QStringLiteral("Recording started")));
        QProcess *player = play(m_speech, this);
        QTest::qWait(1500);
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY(velmora->waitForLog(QStringLiteral("Recording cancelled by user")));
        xdotool({QStringLiteral("keyup"), QStringLiteral("Control_L")});
        player->waitForFinished(20000);
        QTest::qWait(1000);
        QCOMPARE(m_field->text(), QString());
        QCOMPARE(velmora->countLog(QStringLiteral("Transcribing...")), 0);
    }

    void lockedRecordingIsTranscribedOnceOnReturn()
    {
        focusField();
        auto velmora = startVelmora();
        QVERIFY(velmora->start());
        QVERIFY(velmora->waitForLog(QStringLiteral("Engine started")));
        xdotool({QStringLiteral("keydown"), QStringLiteral("Control_L")});
        QVERIFY(velmora->waitForLog(QStringLiteral("Recording started")));
        xdotool({QStringLiteral("key"), QStringLiteral("space")});
        QTest::qWait(200);
        xdotool({QStringLiteral("keyup"), QStringLiteral("Control_L")});
        QProcess *player = play(m_speech, this);
        QVERIFY(player->waitForFinished(20000));
        QCOMPARE(velmora->countLog(QStringLiteral("Transcribing...")), 0); // still recording after the release
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(mockText.match(m_field->text()).hasMatch(), 10000);
        QTest::qWait(500);
        QCOMPARE(velmora->countLog(QStringLiteral("Transcribing...")), 1);
        QVERIFY(mockText.match(m_field->text()).hasMatch()); // pasted exactly once
    }

    void signedOutStartSendsNothing()
    {
        TestHttpServer service;
        service.setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
        auto velmora = startVelmora();
        velmora->setEnv(QStringLiteral("VELMORA_SERVICE_BASE_URL"), service.origin());
        velmora->setEnv(QStringLiteral("VELMORA_SECURE_TOKEN_HOST"), service.origin());
        QVERIFY(velmora->start());
        QVERIFY(velmora->waitForLog(QStringLiteral("Engine started")));
        QTest::qWait(1000);
        QCOMPARE(service.requests().size(), 0);
    }

    void signedInStartFetchesTheTokenAndWarmsUp()
    {
        TestHttpServer service;
        service.setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
        service.setReply(QStringLiteral("/v1/token"),
                         ScriptedReply::json(200, QJsonObject{{"id_token", "fresh-id-token-e2e"},
                                                              {"refresh_token", "rotated-refresh-e2e"},
                                                              {"expires_in", "3600"}}));
        LibsecretStore keyring;
        const QString account = FirebaseAuthManager::keychainAccount;
        keyring.remove(SecretQuery::serviceWide(FirebaseAuthManager::idTokenService));
        keyring.add(SecretQuery::item(FirebaseAuthManager::idTokenService, account), "stale-id-token-e2e");
        keyring.add(SecretQuery::item(FirebaseAuthManager::refreshTokenService, account), "seeded-refresh-e2e");
        keyring.add(SecretQuery::item(FirebaseAuthManager::uidService, account), "uid-e2e");

        auto velmora = startVelmora();
        velmora->setEnv(QStringLiteral("VELMORA_SERVICE_BASE_URL"), service.origin());
        velmora->setEnv(QStringLiteral("VELMORA_SECURE_TOKEN_HOST"), service.origin());
        velmora->setEnv(QStringLiteral("VELMORA_IDENTITY_API_KEY"), QStringLiteral("test-api-key"));
        QVERIFY(velmora->start());
        QVERIFY(service.waitForRequests(QStringLiteral("/v1/token"), 1, 10000));
        QVERIFY(service.waitForRequests(QStringLiteral("/health"), 1, 10000));
        QTest::qWait(300);
        QCOMPARE(service.count(QStringLiteral("/health")), 1);
        QCOMPARE(service.count(QStringLiteral("/v1/token")), 1);
        const RecordedRequest refresh = service.requests(QStringLiteral("/v1/token")).first();
        QVERIFY(refresh.body.contains("refresh_token=seeded%2Drefresh%2De2e"));
        QVERIFY(!velmora->log().contains(QStringLiteral("fresh-id-token-e2e")));
        QVERIFY(!velmora->log().contains(QStringLiteral("seeded-refresh-e2e")));

        for (const QString &service : {FirebaseAuthManager::idTokenService, FirebaseAuthManager::refreshTokenService,
                                       FirebaseAuthManager::uidService})
            keyring.remove(SecretQuery::serviceWide(service));
    }
};

QTEST_MAIN(TestDictationE2E)
#include "tst_dictation_e2e.moc"
