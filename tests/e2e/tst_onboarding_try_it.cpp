// The onboarding's practice field receives a real dictation: the real engine
// in this process (X key monitors, PulseAudio capture, paste through the
// clipboard and XTEST), the hotkey held with xdotool, speech played into the
// null sink the microphone listens to, and the test server answering as the
// transcription service. The onboarding view is shown in a window of its own,
// as the application shows it.
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/audio/audio_factory.h"
#include "platform/x11/input_factory.h"
#include "tests/support/fake_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/ogg_opus_upload.h"
#include "tests/support/temporary_settings.h"
#include "tests/support/test_http_server.h"
#include "tests/support/view_harness.h"
#include "transcription/cloud_transcriber.h"
#include "ui/onboarding/onboarding_step.h"
#include "ui/ground/shared_instances.h"

#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs xdotool to completion and succeeds only on exit status 0; a missing program or a crash
// gives a negative result from QProcess::execute and so counts as failure.
bool xdotool(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

const QString transcribePath = QStringLiteral("/v1/transcribe");
// The transcription reply's text; the practice field must end up holding exactly this string.
const QString reply = QStringLiteral("Hello from the practice field.");

} // namespace

class TestOnboardingTryIt : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the WAV file espeak-ng writes in initTestCase, inside m_dir, so the file lives only
    // as long as the test object.
    QString m_speech;
    TestHttpServer m_service;
    TemporarySettings m_files;

private Q_SLOTS:
    void initTestCase()
    {
        // Every address of the maker's service, the warm-up's included, is this server.
        qputenv("VELMORA_SERVICE_BASE_URL", m_service.origin().toUtf8());
        // Both paths are scripted before any engine exists; the transcription answer carries the
        // text and a status of 200 in its JSON body.
        m_service.setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
        m_service.setReply(transcribePath,
                           ScriptedReply::json(200, QJsonObject{{"text", reply}, {"status", 200}}));
        // The speech is synthesized once for the whole test case; a nonzero exit from espeak-ng
        // fails initTestCase, so no test runs without audio.
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"),
                                   {QStringLiteral("-w"), m_speech,
                                    QStringLiteral("Testing one two three, this is the practice field.")}),
                 0);
    }

    void holdSpeakReleaseFillsTheFocusedField()
    {
        auto settings = m_files.newSettings();
        // The control hotkey matches the Control_L key that xdotool holds down later.
        settings->setSelectedHotkey(HotkeyOption::controlKey);
        FakeSession session;
        // One logged-in session is handed to both the transcriber and the engine.
        session.loggedIn = true;

        VelmoraEngine::Dependencies deps;
        deps.settings = settings.get();
        deps.hotkeyManager = new HotkeyManager(settings.get());
        deps.audioRecorder = new AudioRecorder();
        deps.textInjector = new TextInjector();
        CloudTranscriber::Dependencies cloud;
        cloud.session = &session;
        cloud.settings = settings.get();
        deps.transcriber = std::make_unique<CloudTranscriber>(std::move(cloud));
        deps.inputAccess = InputFactory::createInputAccess();
        deps.microphone = createMicrophoneAuthorization();
        deps.session = &session;
        // Created before the engine, so the capture already covers the startup lines checked once
        // startup has finished.
        LogCapture log;
        VelmoraEngine engine(std::move(deps));
        // Registered before start and cleared only after stop, because the engine is a local that
        // goes away at the end of this function.
        VelmoraEngine::setShared(&engine);
        engine.start();
        QTRY_VERIFY_WITH_TIMEOUT(engine.isStartupFinished(), 15000);
        QVERIFY2(log.contains(QStringLiteral("Global key monitor started")), qPrintable(log.dump()));

        ViewHarness view;
        QVERIFY2(view.load("import Velmora\nOnboardingView {}\n",
                           {{QStringLiteral("settings"), QVariant::fromValue<QObject *>(settings.get())}}),
                 qPrintable(view.errors()));
        // The permissions this desktop grants (an X11 session, a microphone)
        // let the user through to the practice field.
        for (int step = OnboardingStep::Language; step < OnboardingStep::TryIt; ++step) {
            // The Permissions step has a continue button of its own; each pass waits for the
            // button to be visible and enabled, clicks it, then waits for currentStep to grow by
            // exactly one, so the loop ends on TryIt.
            const QString button = step == OnboardingStep::Permissions
                                       ? QStringLiteral("permissionsContinueButton")
                                       : QStringLiteral("continueButton");
            QQuickItem *next = nullptr;
            QTRY_VERIFY((next = view.item(button)) && next->isVisible() && next->isEnabled());
            QVERIFY(view.click(button));
            QTRY_COMPARE(view.root()->property("currentStep").toInt(), step + 1);
        }
        QQuickItem *field = nullptr;
        // The paste goes through the clipboard and XTEST to whatever has the focus, so the field
        // needs active focus and its window must be the active one.
        QTRY_VERIFY((field = view.item(QStringLiteral("tryItField"))) && field->hasActiveFocus());
        view.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.window()));

        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("Control_L")}));
        // Playback starts only once recording has begun, so the opening words are not lost before
        // capture.
        QTRY_VERIFY_WITH_TIMEOUT(engine.state().isRecording(), 10000);
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=50"), m_speech});
        QVERIFY(player.waitForFinished(20000));
        // The key is released only after paplay finishes, so the whole phrase falls inside the
        // recording.
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("Control_L")}));

        QTRY_COMPARE_WITH_TIMEOUT(field->property("text").toString(), reply, 20000);
        view.saveScreenshot(QStringLiteral("onboarding-try-it-dictated"));
        // Exactly one upload is expected for one press.
        QCOMPARE(m_service.count(transcribePath), 1);
        const RecordedRequest request = m_service.requests(transcribePath).first();
        QCOMPARE(request.header("Content-Type"), QByteArrayLiteral("audio/ogg"));
        const OggOpusUpload upload = OggOpusUpload::decode(request.body);
        QVERIFY2(upload.ok, qPrintable(upload.error));
        // A decoded length over 1.5 seconds shows that the played speech, not a near-empty clip,
        // reached the service.
        QVERIFY2(upload.seconds() > 1.5, qPrintable(QString::number(upload.seconds())));

        // Stop comes before the shared pointer is cleared, so nothing reaches a stopped engine
        // through it while it shuts down.
        engine.stop();
        VelmoraEngine::setShared(nullptr);
    }
};

QTEST_MAIN(TestOnboardingTryIt)
#include "tst_onboarding_try_it.moc"
