// Whole dictations with real components only: the velmora executable, X key
// events from xdotool, speech played into the sound server, a real text field
// receiving the paste, the keyring and a stand-in of the maker's service.
#include "tests/e2e/signed_in_service.h"
#include "tests/e2e/velmora_process.h"
#include "tests/support/desktop_windows.h"
#include "tests/support/ogg_opus_upload.h"
#include "tests/support/speech_match.h"
#include "tests/support/speech_synthesis.h"
#include "tests/support/test_http_server.h"
#include "transcription/audio_preparation.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

void xdotool(const QStringList &args)
{
    QProcess::execute(QStringLiteral("xdotool"), args);
}

// Plays a file into the null sink the microphone listens to, without waiting.
// A second of buffer in the server keeps a busy machine from starving the
// playback (an underrun would put silence into the speech).
QProcess *play(const QString &wav, QObject *parent)
{
    auto *p = new QProcess(parent);
    p->start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=1000"), wav});
    return p;
}

// Waits for the playback with the event loop running: this process owns the
// clipboard Velmora saves while the user speaks, and must answer it as any
// application does.
bool waitForPlayback(QProcess *player)
{
    return QTest::qWaitFor([player] { return player->state() == QProcess::NotRunning; }, 20000);
}

const QString sentence = QStringLiteral("Testing one two three, this is a dictation test.");
const QString transcribePath = SignedInService::transcribePath;

} // namespace

class TestDictationE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_speech;
    QVector<float> m_trimmedSpeech; // the sentence at 16 kHz, trimmed as Velmora trims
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

    // Holds the hotkey while the sentence plays into the microphone, then lets go.
    void dictate(VelmoraProcess &velmora)
    {
        xdotool({QStringLiteral("keydown"), QStringLiteral("Control_L")});
        QVERIFY2(velmora.waitForLog(QStringLiteral("Recording started")), qPrintable(velmora.log()));
        QProcess *player = play(m_speech, this);
        QVERIFY(waitForPlayback(player));
        QTest::qWait(300);
        xdotool({QStringLiteral("keyup"), QStringLiteral("Control_L")});
    }

    // A velmora with no stored session, talking to service.
    std::unique_ptr<VelmoraProcess> startSignedOut(const TestHttpServer &service)
    {
        auto velmora = startVelmora();
        velmora->setEnv(QStringLiteral("VELMORA_SERVICE_BASE_URL"), service.origin());
        velmora->setEnv(QStringLiteral("VELMORA_SECURE_TOKEN_HOST"), service.origin());
        if (!velmora->start() || !velmora->waitForLog(QStringLiteral("Engine started")))
            return {};
        return velmora;
    }

    // A signed-in, onboarded velmora opens its settings window; the field
    // takes the focus back from it, as a user would click into it.
    std::unique_ptr<VelmoraProcess> startSignedIn(SignedInService &service)
    {
        auto velmora = startVelmora();
        service.pointAtMe(*velmora);
        if (!velmora->start() || !velmora->waitForLog(QStringLiteral("Engine started")) ||
            DesktopWindows::waitFor(QStringLiteral("Velmora Settings")).isEmpty())
            return {};
        focusField();
        return velmora;
    }

    void focusField()
    {
        m_field->clear();
        // Velmora's windows took the focus with later timestamps than this
        // process has seen, so the server would ignore Qt's own request.
        xdotool({QStringLiteral("windowfocus"), QString::number(m_field->winId())});
        m_field->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_field));
        m_field->setFocus();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), m_speech, sentence}),
                 0);
        QString error;
        const QVector<float> reference = synthesizeSpeech(sentence, 16000, 1.0, &error);
        QVERIFY2(!reference.isEmpty(), qPrintable(error));
        m_trimmedSpeech = trimSilence(reference, 3200, 0.002f);
        m_field = new QLineEdit;
        m_field->resize(600, 40);
        m_field->show();
    }

    void cleanupTestCase() { delete m_field; }

    void holdSpeakReleaseSendsTheSpeechAndPastesTheReply()
    {
        QApplication::clipboard()->setText(QStringLiteral("what the user had copied"));
        SignedInService service(QStringLiteral("Service heard you clearly."));
        auto velmora = startSignedIn(service);
        QVERIFY(velmora);
        QVERIFY(service.server.waitForRequests(QStringLiteral("/v1/token"), 1, 30000));

        dictate(*velmora);
        QTRY_COMPARE_WITH_TIMEOUT(m_field->text(), QStringLiteral("Service heard you clearly."), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(),
                                  QStringLiteral("what the user had copied"), 3000);

        QCOMPARE(service.server.count(transcribePath), 1);
        const RecordedRequest request = service.server.requests(transcribePath).first();
        QCOMPARE(request.header("Authorization"), QByteArrayLiteral("Bearer eyJ.fresh-id-token-e2e.sig"));
        QCOMPARE(request.header("Content-Type"), QByteArrayLiteral("audio/ogg"));
        QCOMPARE(request.rawQuery, QByteArrayLiteral("language=en&spelling=en_us"));
        const OggOpusUpload upload = OggOpusUpload::decode(request.body);
        QVERIFY2(upload.ok, qPrintable(upload.error));
        const double expected = double(m_trimmedSpeech.size()) / 16000.0;
        QVERIFY2(std::abs(upload.seconds() - expected) < 0.3,
                 qPrintable(QStringLiteral("%1 s sent, %2 s spoken").arg(upload.seconds()).arg(expected)));
        QVector<double> windows = windowCorrelations(upload.samples, m_trimmedSpeech);
        QStringList figures;
        for (double c : windows)
            figures << QString::number(c, 'f', 3);
        qInfo("sent %.2f s of audio for %.2f s of trimmed speech, window correlations %s", upload.seconds(),
              expected, qPrintable(figures.join(QLatin1Char(' '))));
        QVERIFY(windows.size() >= 4);
        std::sort(windows.begin(), windows.end());
        // Opus at 24 kbit/s keeps the speech's waveform closely; one window may
        // straddle a gap a late playback left.
        QVERIFY2(windows[windows.size() / 2] > 0.8 && windows[1] > 0.6,
                 qPrintable(figures.join(QLatin1Char(' '))));
        QVERIFY(!velmora->log().contains(QStringLiteral("eyJ.fresh-id-token-e2e.sig")));
    }

    // Signed out, the engine is stopped: holding the hotkey records nothing and sends nothing.
    void signedOutTheHotkeyRecordsNothing()
    {
        focusField();
        TestHttpServer service;
        service.setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
        auto velmora = startSignedOut(service);
        QVERIFY(velmora);
        QVERIFY2(velmora->waitForLog(QStringLiteral("Engine stopped")), qPrintable(velmora->log()));
        xdotool({QStringLiteral("keydown"), QStringLiteral("Control_L")});
        const bool recorded = velmora->waitForLog(QStringLiteral("Recording started"), 1500);
        xdotool({QStringLiteral("keyup"), QStringLiteral("Control_L")});
        QVERIFY2(!recorded, qPrintable(velmora->log()));
        // Only the launch's version check, which asks for no account.
        QCOMPARE(service.requests().size(), service.count(QStringLiteral("/v1/app/version-check")));
        QCOMPARE(m_field->text(), QString());
    }

    void escapeDuringARecordingPastesNothing()
    {
        SignedInService service(QStringLiteral("Never pasted."));
        auto velmora = startSignedIn(service);
        QVERIFY(velmora);
        xdotool({QStringLiteral("keydown"), QStringLiteral("Control_L")});
        QVERIFY(velmora->waitForLog(QStringLiteral("Recording started")));
        QProcess *player = play(m_speech, this);
        QTest::qWait(1500);
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY(velmora->waitForLog(QStringLiteral("Recording cancelled by user")));
        xdotool({QStringLiteral("keyup"), QStringLiteral("Control_L")});
        QVERIFY(waitForPlayback(player));
        QTest::qWait(1000);
        QCOMPARE(m_field->text(), QString());
        QCOMPARE(velmora->countLog(QStringLiteral("Transcribing...")), 0);
    }

    void lockedRecordingIsTranscribedOnceOnReturn()
    {
        SignedInService service(QStringLiteral("Locked and sent."));
        auto velmora = startSignedIn(service);
        QVERIFY(velmora);
        xdotool({QStringLiteral("keydown"), QStringLiteral("Control_L")});
        QVERIFY(velmora->waitForLog(QStringLiteral("Recording started")));
        xdotool({QStringLiteral("key"), QStringLiteral("space")});
        QTest::qWait(200);
        xdotool({QStringLiteral("keyup"), QStringLiteral("Control_L")});
        QProcess *player = play(m_speech, this);
        QVERIFY(waitForPlayback(player));
        QCOMPARE(velmora->countLog(QStringLiteral("Transcribing...")),
                 0); // still recording after the release
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(m_field->text(), QStringLiteral("Locked and sent."), 15000);
        QTest::qWait(500);
        QCOMPARE(velmora->countLog(QStringLiteral("Transcribing...")), 1);
        QCOMPARE(service.server.count(transcribePath), 1);
        QCOMPARE(m_field->text(), QStringLiteral("Locked and sent.")); // pasted exactly once
    }

    void signedOutStartSendsNothing()
    {
        TestHttpServer service;
        service.setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
        auto velmora = startSignedOut(service);
        QVERIFY(velmora);
        QTest::qWait(1000);
        QCOMPARE(service.requests().size(), service.count(QStringLiteral("/v1/app/version-check")));
    }

    void signedInStartFetchesTheTokenAndWarmsUp()
    {
        SignedInService service(QStringLiteral("unused"));
        auto velmora = startVelmora();
        service.pointAtMe(*velmora);
        QVERIFY(velmora->start());
        QVERIFY(service.server.waitForRequests(QStringLiteral("/v1/token"), 1, 30000));
        QVERIFY(service.server.waitForRequests(QStringLiteral("/health"), 1, 10000));
        QTest::qWait(300);
        QCOMPARE(service.server.count(QStringLiteral("/health")), 1);
        // The engine's first token and the account state's start-up sync each ask for one.
        QVERIFY(service.server.count(QStringLiteral("/v1/token")) >= 1);
        const RecordedRequest refresh = service.server.requests(QStringLiteral("/v1/token")).first();
        QVERIFY(refresh.body.contains("refresh_token=seeded%2Drefresh%2De2e"));
        QVERIFY(!velmora->log().contains(QStringLiteral("eyJ.fresh-id-token-e2e.sig")));
        QVERIFY(!velmora->log().contains(QStringLiteral("seeded-refresh-e2e")));
    }
};

QTEST_MAIN(TestDictationE2E)
#include "tst_dictation_e2e.moc"
