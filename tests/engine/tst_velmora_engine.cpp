// The dictation state machine, driven by scripted key events, a fake
// microphone, a scripted transcriber and a clock the test moves.
#include "engine/app_delegate_interface.h"
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/audio/audio_factory.h"
#include "tests/support/fake_audio_backend.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/fake_input_access.h"
#include "tests/support/fake_key_monitor.h"
#include "tests/support/fake_key_synthesizer.h"
#include "tests/support/fake_microphone_authorization.h"
#include "tests/support/fake_session.h"
#include "tests/support/fake_wake_monitor.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scripted_transcriber.h"
#include "tests/support/test_http_server.h"
#include "tests/support/sound_server.h"
#include "platform/net/http_client.h"

#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// Records each permissions-window request as a (mic, accessibility) pair, so a test can check how
// many prompts there were and what they asked for. The other two windows do nothing.
class RecordingDelegate : public AppDelegateInterface
{
public:
    QList<QPair<bool, bool>> permissionPrompts;
    void showPermissionsWindow(bool mic, bool accessibility) override
    {
        permissionPrompts.append({mic, accessibility});
    }
    void showLoginWindow() override {}
    void showSettingsWindow() override {}
};

// Everything one engine needs, with every outside service faked.
struct Rig {
    // Declared before settings, so the directory exists when the INI path for settings is built
    // from it. The file is removed when the rig goes out of scope.
    QTemporaryDir dir;
    AppSettings settings{
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat)};
    // The engine and HttpClient read time only from this clock, so timeouts and poll ticks move
    // when a test calls advance and not before.
    ManualClock clock;
    // The raw fake pointers stay with the test for steering after make() hands ownership of each
    // fake to the engine or to one of its parts.
    FakeKeyMonitor *global = new FakeKeyMonitor;
    FakeKeyMonitor *local = new FakeKeyMonitor;
    std::shared_ptr<FakeAudioBackend> audio = std::make_shared<FakeAudioBackend>();
    FakeInputAccess *access = new FakeInputAccess(true);
    // A separate access fake for the injector lets the paste's own check fail while the engine's
    // permission check still passes.
    FakeInputAccess *injectorAccess = new FakeInputAccess(true); // the paste's own check
    FakeMicrophoneAuthorization *mic = new FakeMicrophoneAuthorization;
    FakeKeySynthesizer *synth = new FakeKeySynthesizer;
    FakeClipboard *clipboard = new FakeClipboard;
    ScriptedTranscriber *transcriber = new ScriptedTranscriber;
    FakeWakeMonitor *wake = new FakeWakeMonitor;
    FakeSession session;
    HttpClient http{clock};
    std::unique_ptr<VelmoraEngine> engine;
    // Real services in place of the fakes, where set before make().
    struct {
        // When set before make(), this replaces the fake microphone in the dependencies.
        std::unique_ptr<MicrophoneAuthorization> microphone;
    } real;

    // By default the rig has accessibility trusted, the microphone authorized, the user signed out
    // and onboarding complete.
    explicit Rig(bool accessibility = true, bool microphone = true, bool loggedIn = false)
    {
        settings.setHasCompletedOnboarding(true);
        access->trusted = accessibility;
        mic->current =
            microphone ? MicrophoneAuthorizationStatus::authorized : MicrophoneAuthorizationStatus::denied;
        session.loggedIn = loggedIn;
    }

    // Wraps each fake in the owner the engine expects, builds the engine, then waits on the event
    // loop until the engine reports its startup task finished.
    void make()
    {
        VelmoraEngine::Dependencies deps;
        deps.settings = &settings;
        deps.hotkeyManager = new HotkeyManager(&settings, std::unique_ptr<KeyMonitor>(global),
                                               std::unique_ptr<KeyMonitor>(local));
        deps.audioRecorder = new AudioRecorder(audio);
        deps.textInjector =
            new TextInjector(std::unique_ptr<InputAccess>(injectorAccess),
                             std::unique_ptr<KeySynthesizer>(synth), std::unique_ptr<Clipboard>(clipboard));
        deps.transcriber.reset(transcriber);
        deps.inputAccess.reset(access);
        deps.microphone.reset(mic);
        if (real.microphone)
            deps.microphone = std::move(real.microphone);
        deps.session = &session;
        deps.wakeMonitor.reset(wake);
        deps.http = &http;
        deps.clock = &clock;
        engine = std::make_unique<VelmoraEngine>(std::move(deps));
        // QTRY_VERIFY keeps processing events until the condition holds or the default timeout
        // passes, which gives startup's queued work a chance to run.
        QTRY_VERIFY(engine->isStartupFinished());
    }

    // The function modifier on its own is the hold-to-talk key; release() delivers flags 0,
    // meaning no modifier is down.
    void press() { global->deliver(FakeKeyMonitor::flags(ModifierFlag::function)); }
    void release() { global->deliver(FakeKeyMonitor::flags(0)); }
    // A plain key-down with no modifiers, which is how Escape, Space and Return reach the manager
    // in these tests.
    void key(int code) { global->deliver(FakeKeyMonitor::keyDown(code, 0)); }
    void toggle()
    {
        // Command+Shift+T; the tests below see it come out of the manager as
        // toggleTranslationSubject.
        global->deliver(FakeKeyMonitor::keyDown(KeyCode::t, ModifierFlag::command | ModifierFlag::shift));
    }

    // Runs a hotkey event through to the engine: the manager's hop emits it,
    // then the engine's own hop handles it.
    template <typename Signal> bool deliverThrough(Signal signal, const std::function<void()> &send)
    {
        // The spy is created before send(), so a signal that is emitted synchronously is not
        // missed.
        QSignalSpy spy(engine->hotkeyManager(), signal);
        send();
        // Returns false if the manager emits nothing within QSignalSpy's default wait, so the
        // calling QVERIFY fails instead of checking a state that never changed.
        if (!spy.wait())
            return false;
        // The engine handles the manager's signal on a later pass of the event loop; without this
        // pass the caller would see the state from before the engine reacted.
        QCoreApplication::processEvents();
        return true;
    }

    // A recording of a second of speech that the transcriber is now working on.
    void dictateAndHold()
    {
        // Holding keeps the scripted transcriber from answering until release() is called, so the
        // engine stays in the transcribing state.
        transcriber->hold();
        press();
        QTRY_VERIFY(engine->state().isRecording());
        speak(1.0);
        release();
        QTRY_VERIFY(engine->state().isTranscribing());
    }

    // Loud speech-like audio at the fake input's 48 kHz stereo.
    void speak(double seconds, float amplitude = 0.3f)
    {
        // The fake backend creates lastInput only when a recording starts, so speak() must follow
        // a press that has reached recording.
        QVERIFY(audio->lastInput);
        // Whole 1024-frame buffers are pushed, so the length rounds up. For 1.0 s that is 48000
        // frames, which becomes 47 buffers or 48128 frames; for 0.3 s, 14400 frames become 15
        // buffers or 15360 frames.
        const int frames = int(seconds * 48000);
        for (int start = 0; start < frames; start += 1024) {
            QVector<float> buffer(2 * 1024);
            for (int i = 0; i < 1024; ++i)
                buffer[2 * i] = buffer[2 * i + 1] =
                    amplitude * std::sin(2 * M_PI * 300 * (start + i) / 48000.0);
            audio->lastInput->push(buffer);
        }
    }

    // Keeps only the key code of each synthesized stroke, so each paste shows up as one
    // KeyCode::v.
    QList<int> pastes() const
    {
        QList<int> keys;
        for (const auto &stroke : synth->strokes)
            keys.append(stroke.first);
        return keys;
    }
};

// Plays the maker's service for the warm-up requests.
TestHttpServer *s_service = nullptr;

int warmUps()
{
    // Counts the /health requests since the last reset, which init() performs before every test.
    return s_service->count(QStringLiteral("/health"));
}

} // namespace

class TestVelmoraEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The environment variable is set before any engine exists, so each engine built later sends
    // its warm-up to this server. The server is parented to the test object and lives through
    // every test.
    void initTestCase()
    {
        s_service = new TestHttpServer(this);
        s_service->setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
        qputenv("VELMORA_SERVICE_BASE_URL", s_service->origin().toUtf8());
    }

    void init()
    {
        s_service->reset();
        // The reply is registered again after the reset, so each test starts with a healthy
        // /health endpoint.
        s_service->setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
    }

    void oneDictationOnTheMainRoad()
    {
        Rig rig;
        rig.make();
        LogCapture log;
        rig.transcriber->enqueue(TranscribeResult{QStringLiteral("  Hello world \n"), std::nullopt});
        rig.press();
        // The clipboard is snapshotted once recording has begun, so the check below can hold it to
        // exactly one snapshot.
        QTRY_COMPARE(rig.engine->state(), EngineState(EngineState::recording));
        // The clipboard is saved while the user speaks, not when the paste is due.
        QCOMPARE(rig.clipboard->snapshots, 1);
        rig.speak(1.0);
        rig.release();
        QTRY_COMPARE(rig.engine->state(), EngineState(EngineState::idle));
        QCOMPARE(rig.clipboard->snapshots, 1);
        QCOMPARE(rig.transcriber->callCount(), 1);
        // One second at 16 kHz is about 16000 samples; speak(1.0) pushes 48128 frames at 48 kHz,
        // roughly 16043 samples, well inside the 400-sample margin.
        QVERIFY(std::abs(rig.transcriber->sampleCounts().first() - 16000) < 400);
        // The scripted text has surrounding spaces and a newline; only the trimmed text is kept
        // and pasted.
        QCOMPARE(rig.engine->lastTranscription(), QStringLiteral("Hello world"));
        QCOMPARE(rig.clipboard->text(), QStringLiteral("Hello world"));
        QCOMPARE(rig.pastes(), QList<int>{KeyCode::v});
        QCOMPARE(rig.engine->accessibilityNeeded(), false);
        QStringList engineLines = log.messages(QStringLiteral("engine"));
        // The slow-poll line is logged on a poll tick whose timing is not part of this flow, so it
        // is removed before the exact comparison.
        engineLines.removeAll(QStringLiteral("All permissions granted - reduced polling to 30s"));
        QCOMPARE(engineLines, (QStringList{"Recording started", "Transcribing...",
                                           "[Engine] ✅ Transcribed: Hello world"}));
    }

    // What was said until the key went up reaches the transcriber whole: also
    // the last tap buffer's tail and what the resampler still held (some 29 ms
    // at 48 kHz, the end of the last syllable).
    void theWholeHoldIsTranscribed_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("frames");
        // Rows by frame count: 48*1024 = 49152 frames fill exactly 48 buffers; 44100 frames are 43
        // full buffers plus 68 frames; 16000 frames are 15 full buffers plus 640 frames.
        QTest::addRow("48 kHz stereo, whole buffers") << 48000.0 << 2 << 48 * 1024;
        QTest::addRow("44.1 kHz stereo, a short last buffer") << 44100.0 << 2 << 44100;
        QTest::addRow("16 kHz mono") << 16000.0 << 1 << 16000;
    }

    void theWholeHoldIsTranscribed()
    {
        QFETCH(double, rate);
        QFETCH(int, channels);
        QFETCH(int, frames);
        Rig rig;
        // The format is set before make(), so the recorder's input starts at this rate and channel
        // count.
        rig.audio->format = AudioFormat{rate, quint32(channels)};
        rig.make();
        rig.transcriber->enqueue(TranscribeResult{QStringLiteral("Hello"), std::nullopt});
        rig.press();
        QTRY_VERIFY(rig.engine->state().isRecording());
        QVERIFY(rig.audio->lastInput);
        for (int start = 0; start < frames; start += 1024) {
            // Only the last buffer can be short, for example 44100 - 43*1024 = 68 frames.
            const int n = std::min(1024, frames - start);
            QVector<float> buffer(n * channels);
            for (int i = 0; i < n * channels; ++i)
                buffer[i] = 0.3f * float(std::sin(2 * M_PI * 300 * (start + i / channels) / rate));
            rig.audio->lastInput->push(buffer);
        }
        rig.release();
        QTRY_COMPARE(rig.transcriber->callCount(), 1);
        // The count expected at 16 kHz is 49152 * 16000 / 48000 = 16384 for the first row and
        // 16000 for the other two; at most 2 samples may be lost or added.
        const double expected = frames * 16000.0 / rate;
        const qsizetype received = rig.transcriber->sampleCounts().first();
        QVERIFY2(std::abs(double(received) - expected) <= 2,
                 qPrintable(QStringLiteral("%1 samples for %2").arg(received).arg(expected)));
    }

    void silentReturns_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<float>("amplitude");
        // A leading "!" makes the row an error whose message is the rest of the string; any other
        // text is a successful transcript.
        QTest::addColumn<QString>("reply"); // text, or "!" + error message
        QTest::addColumn<int>("transcriberCalls");
        QTest::addColumn<QString>("line");
        QTest::addRow("silence") << 1.0 << 0.0005f << "unused" << 0
                                 << "No speech detected RMS=0.0004 — silently returning to idle";
        // speak(0.3) really sends 15360 frames, or 0.32 s, so only the prefix "(0.3" is matched.
        QTest::addRow("too short") << 0.3 << 0.3f << "unused" << 0 << "Recording too short (0.3";
        QTest::addRow("blank text") << 1.0 << 0.3f << " \n\t" << 1
                                    << "API returned empty transcription — silently returning to idle";
        QTest::addRow("no speech error")
            << 1.0 << 0.3f << "!NO SPEECH detected in audio" << 1
            << "Transcription failed: NO SPEECH detected in audio — silently returning to idle";
        QTest::addRow("too short error")
            << 1.0 << 0.3f << "!Recording too short" << 1
            << "Transcription failed: Recording too short — silently returning to idle";
    }

    void silentReturns()
    {
        QFETCH(double, seconds);
        QFETCH(float, amplitude);
        QFETCH(QString, reply);
        QFETCH(int, transcriberCalls);
        QFETCH(QString, line);
        Rig rig;
        rig.make();
        if (reply.startsWith(QLatin1Char('!')))
            rig.transcriber->enqueue(TranscriberError::failed(reply.mid(1)));
        else
            rig.transcriber->enqueue(TranscribeResult{reply, std::nullopt});
        LogCapture log;
        QList<EngineState> states;
        // Every state change is collected, so the test can prove that no error state appeared, not
        // even briefly, on the way back to idle.
        connect(rig.engine.get(), &VelmoraEngine::stateChanged, this,
                [&] { states.append(rig.engine->state()); });
        rig.press();
        QTRY_COMPARE(rig.engine->state(), EngineState(EngineState::recording));
        rig.speak(seconds, amplitude);
        rig.release();
        QTRY_COMPARE(rig.engine->state(), EngineState(EngineState::idle));
        QCOMPARE(rig.transcriber->callCount(), transcriberCalls);
        const QStringList lines = log.messages(QStringLiteral("engine"));
        // filter() matches substrings, so the first matching line must also begin with the
        // expected text and not merely contain it.
        QVERIFY2(!lines.filter(line).isEmpty() && lines.filter(line).first().startsWith(line),
                 qPrintable(log.dump()));
        QVERIFY(!rig.engine->state().isError());
        for (const EngineState &s : states)
            QVERIFY(!s.isError());
        QVERIFY(rig.pastes().isEmpty());
    }

    void errorIsShownForFiveSecondsButSparesANewRecording()
    {
        Rig rig;
        rig.make();
        LogCapture log;
        const auto timeout = TranscriberError::failed(QStringLiteral("Network error after retry: timed out"));
        rig.transcriber->enqueue(timeout);
        rig.press();
        QTRY_VERIFY(rig.engine->state().isRecording());
        rig.speak(1.0);
        rig.release();
        QTRY_VERIFY(rig.engine->state().isError());
        QCOMPARE(rig.engine->state().message(), timeout.description());
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("engine"),
                        QStringLiteral("Transcription error: ") + timeout.description()));
        // 4.9 s into the display the error is still shown; the further 100 ms reaches exactly 5 s,
        // and then the state is idle.
        rig.clock.advance(4900ms);
        QVERIFY(rig.engine->state().isError());
        rig.clock.advance(100ms);
        QCOMPARE(rig.engine->state(), EngineState(EngineState::idle));

        // A recording started during the display is not reset by it.
        rig.transcriber->enqueue(timeout);
        rig.press();
        QTRY_VERIFY(rig.engine->state().isRecording());
        rig.speak(1.0);
        rig.release();
        QTRY_VERIFY(rig.engine->state().isError());
        // Two seconds into the second error display, a press starts a new recording from the error
        // state.
        rig.clock.advance(2s);
        rig.press(); // a recording also starts from the error state
        QTRY_VERIFY(rig.engine->state().isRecording());
        // By now 6 s have passed since the error, so the display's timeout has expired; the
        // recording is still running, which shows the timeout did not reset it.
        rig.clock.advance(4s);
        QVERIFY(rig.engine->state().isRecording());
    }

    // A second error shows for its own five seconds, not what is left of the first's.
    void secondErrorWithinTheDisplayGetsItsOwnFiveSeconds()
    {
        Rig rig;
        rig.make();
        const auto first = TranscriberError::failed(QStringLiteral("first failure"));
        const auto second = TranscriberError::failed(QStringLiteral("second failure"));
        rig.transcriber->enqueue(first);
        rig.transcriber->enqueue(second);
        for (int i = 0; i < 2; ++i) {
            rig.press();
            QTRY_VERIFY(rig.engine->state().isRecording());
            rig.speak(1.0);
            rig.release();
            QTRY_VERIFY(rig.engine->state().isError());
            // The second error comes 3 s into the first display. If the first timer still ran it
            // would clear the state 2 s later, which the checks at 4.9 s would catch.
            if (i == 0)
                rig.clock.advance(3s);
        }
        QCOMPARE(rig.engine->state().message(), second.description());
        rig.clock.advance(4900ms);
        QCOMPARE(rig.engine->state().message(), second.description());
        rig.clock.advance(100ms);
        QVERIFY(rig.engine->state().isIdle());
    }

    void hotkeyIsIgnoredWhileTranscribing()
    {
        Rig rig;
        rig.make();
        rig.transcriber->hold();
        rig.transcriber->enqueue(TranscribeResult{QStringLiteral("first"), std::nullopt});
        rig.press();
        QTRY_VERIFY(rig.engine->state().isRecording());
        rig.speak(1.0);
        rig.release();
        QTRY_VERIFY(rig.engine->state().isTranscribing());
        // A press and a release while transcribing both pass through the manager; the engine must
        // ignore both.
        QVERIFY(rig.deliverThrough(&HotkeyManager::isHotkeyHeldChanged, [&] { rig.press(); }));
        QVERIFY(rig.deliverThrough(&HotkeyManager::isHotkeyHeldChanged, [&] { rig.release(); }));
        QVERIFY(rig.engine->state().isTranscribing());
        // Only one audio input was ever created, so no second recording began during the
        // transcription.
        QCOMPARE(rig.audio->inputsCreated, 1);
        rig.transcriber->release();
        QTRY_VERIFY(rig.engine->state().isIdle());
        QCOMPARE(rig.transcriber->callCount(), 1);
    }

    void recorderThatFailsToStartEndsSilently()
    {
        Rig rig;
        // The fake input fails to start. The engine still shows recording, and on release it ends
        // with the no-speech line and never calls the transcriber.
        rig.audio->startFailure = QStringLiteral("no such device");
        rig.make();
        LogCapture log;
        rig.press();
        QTRY_VERIFY(rig.engine->state().isRecording());
        rig.release();
        QTRY_VERIFY(rig.engine->state().isIdle());
        QCOMPARE(rig.transcriber->callCount(), 0);
        QVERIFY(log.messages(QStringLiteral("engine"))
                    .last()
                    .startsWith(QLatin1String("No speech detected RMS=")));
    }

    void escapeCancelsAndTheLaterReleaseDoesNothing()
    {
        Rig rig;
        rig.make();
        LogCapture log;
        rig.press();
        QTRY_VERIFY(rig.engine->state().isRecording());
        rig.speak(1.0);
        rig.key(KeyCode::escape);
        QTRY_VERIFY(rig.engine->state().isIdle());
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("engine"), QStringLiteral("Recording cancelled by user")));
        // The release after Escape still reaches the engine through the manager, yet the engine
        // stays idle and sends nothing to be transcribed.
        QVERIFY(rig.deliverThrough(&HotkeyManager::isHotkeyHeldChanged, [&] { rig.release(); }));
        QVERIFY(rig.engine->state().isIdle());
        QCOMPARE(rig.transcriber->callCount(), 0);
        QVERIFY(!rig.engine->audioRecorder()->isRecording());
    }

    void lockedRecordingEndsOnReturnOnce()
    {
        Rig rig;
        rig.make();
        rig.transcriber->enqueue(TranscribeResult{QStringLiteral("locked text"), std::nullopt});
        rig.press();
        QTRY_VERIFY(rig.engine->state().isRecording());
        // Space pressed while the hotkey is held locks the recording, so the release that follows
        // no longer ends it.
        rig.key(KeyCode::space);
        QTRY_VERIFY(rig.engine->hotkeyManager()->isLocked());
        QVERIFY(rig.deliverThrough(&HotkeyManager::isHotkeyHeldChanged, [&] { rig.release(); }));
        rig.speak(1.0);
        QVERIFY(rig.engine->state().isRecording());
        // Return ends a locked recording and leaves locked mode; the transcriber is called exactly
        // once.
        rig.key(KeyCode::returnKey);
        QTRY_VERIFY(rig.engine->state().isIdle());
        QCOMPARE(rig.transcriber->callCount(), 1);
        QCOMPARE(rig.clipboard->text(), QStringLiteral("locked text"));
        QVERIFY(!rig.engine->hotkeyManager()->isLocked());
    }

    void audioInterruptionDiscardsTheRecording()
    {
        Rig rig;
        rig.make();
        LogCapture log;
        rig.press();
        QTRY_VERIFY(rig.engine->state().isRecording());
        rig.speak(0.6);
        // Reporting a configuration change on the live input makes the engine drop what it has
        // recorded and return to idle.
        rig.audio->lastInput->reportConfigurationChange();
        QTRY_VERIFY(rig.engine->state().isIdle());
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("engine"),
                        QStringLiteral("Audio interrupted - discarding recording")));
        QVERIFY(rig.deliverThrough(&HotkeyManager::isHotkeyHeldChanged, [&] { rig.release(); }));
        QCOMPARE(rig.transcriber->callCount(), 0);
    }

    void toggleSwitchesBetweenTranslationAndOriginal()
    {
        Rig rig;
        rig.make();
        LogCapture log;
        rig.transcriber->enqueue(
            TranscribeResult{QStringLiteral("Hola mundo"), QStringLiteral("Hello world")});
        rig.press();
        QTRY_VERIFY(rig.engine->state().isRecording());
        rig.speak(1.0);
        rig.release();
        QTRY_VERIFY(rig.engine->state().isIdle());
        QCOMPARE(rig.clipboard->text(), QStringLiteral("Hola mundo"));

        rig.toggle();
        QTRY_COMPARE(rig.clipboard->text(), QStringLiteral("Hello world"));
        QVERIFY(!rig.engine->showingTranslation());
        rig.toggle();
        QTRY_COMPARE(rig.clipboard->text(), QStringLiteral("Hola mundo"));
        QVERIFY(rig.engine->showingTranslation());
        // Three pastes: the dictation itself plus one for each toggle.
        QCOMPARE(rig.pastes().size(), 3);
        QCOMPARE(log.count(QStringLiteral("Toggled to original text"), QStringLiteral("engine")), 1);
        QCOMPARE(log.count(QStringLiteral("Toggled to translated text"), QStringLiteral("engine")), 1);
    }

    // Nothing to toggle: no transcript yet, or one without an untranslated text.
    void toggleWithoutAnOriginalPastesNothing_data()
    {
        QTest::addColumn<bool>("dictate");
        QTest::addColumn<std::optional<QString>>("original");
        QTest::addRow("no transcript yet") << false << std::optional<QString>();
        QTest::addRow("original absent") << true << std::optional<QString>();
        // An empty original counts as no original, just as an absent one does.
        QTest::addRow("original empty") << true << std::optional<QString>(QString());
    }

    void toggleWithoutAnOriginalPastesNothing()
    {
        QFETCH(bool, dictate);
        QFETCH(std::optional<QString>, original);
        Rig rig;
        rig.make();
        if (dictate) {
            rig.transcriber->enqueue(TranscribeResult{QStringLiteral("Only text"), original});
            rig.press();
            QTRY_VERIFY(rig.engine->state().isRecording());
            rig.speak(1.0);
            rig.release();
            QTRY_COMPARE(rig.pastes().size(), 1);
        }
        // Counting first lets the check after the toggle prove that no paste was added.
        const int pastes = int(rig.pastes().size());
        QVERIFY(rig.deliverThrough(&HotkeyManager::toggleTranslationSubject, [&] { rig.toggle(); }));
        QCOMPARE(rig.pastes().size(), pastes);
        // With nothing to switch to, the engine keeps showing the translation.
        QVERIFY(rig.engine->showingTranslation());
    }

    // What the paste reports about input access reaches the engine's notice.
    void pasteWithoutInputAccessRaisesTheNotice_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addRow("trusted") << true;
        QTest::addRow("not trusted") << false;
    }

    void pasteWithoutInputAccessRaisesTheNotice()
    {
        QFETCH(bool, trusted);
        Rig rig;
        // Only the injector's check is set, so any notice must come from what the paste reports,
        // not from the engine's own permission check.
        rig.injectorAccess->trusted = trusted;
        rig.make();
        LogCapture log;
        rig.transcriber->enqueue(TranscribeResult{QStringLiteral("by hand"), std::nullopt});
        rig.press();
        QTRY_VERIFY(rig.engine->state().isRecording());
        rig.speak(1.0);
        rig.release();
        QTRY_VERIFY(rig.engine->state().isIdle());
        // The text reaches the clipboard whether or not input access is trusted.
        QCOMPARE(rig.clipboard->text(), QStringLiteral("by hand"));
        QCOMPARE(rig.engine->accessibilityNeeded(), !trusted);
        QCOMPARE(
            log.has(QtCriticalMsg, QStringLiteral("engine"),
                    QStringLiteral("Accessibility not granted - Cmd+V may be silently dropped. Text is on "
                                   "clipboard.")),
            !trusted);
    }

    // Escape and an unlock while the transcriber works leave the transcription alone.
    void keysWhileTranscribingChangeNothing_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<bool>("cancel"); // the last key cancels; otherwise it unlocks
        QTest::addRow("Escape") << QList<int>{KeyCode::escape} << true;
        QTest::addRow("unlock by Return") << QList<int>{KeyCode::space, KeyCode::returnKey} << false;
    }

    void keysWhileTranscribingChangeNothing()
    {
        QFETCH(QList<int>, keys);
        QFETCH(bool, cancel);
        Rig rig;
        rig.make();
        rig.transcriber->enqueue(TranscribeResult{QStringLiteral("kept"), std::nullopt});
        rig.dictateAndHold();
        QList<EngineState> states;
        connect(rig.engine.get(), &VelmoraEngine::stateChanged, this,
                [&] { states.append(rig.engine->state()); });
        // The engine ignores this press while transcribing, but the manager marks the hotkey held,
        // so the keys that follow act as held-key combinations.
        rig.press(); // ignored by the engine, but held for the keys that follow
        QTRY_VERIFY(rig.engine->hotkeyManager()->isHotkeyHeld());
        // Every key but the last is sent plainly; the last goes through deliverThrough, so the
        // checks below run after the engine has handled its signal.
        for (int i = 0; i + 1 < keys.size(); ++i)
            rig.key(keys[i]);
        const auto last = cancel ? &HotkeyManager::cancelSubject : &HotkeyManager::unlockSubject;
        QVERIFY(rig.deliverThrough(last, [&] { rig.key(keys.last()); }));
        // Not a single state change happened, so neither the cancel nor the unlock touched the
        // transcription.
        QVERIFY(states.isEmpty());
        QVERIFY(rig.engine->state().isTranscribing());
        rig.transcriber->release();
        QTRY_VERIFY(rig.engine->state().isIdle());
        QCOMPARE(rig.pastes().size(), 1);
        QCOMPARE(rig.clipboard->text(), QStringLiteral("kept"));
        QCOMPARE(rig.transcriber->callCount(), 1);
    }

    // An interrupted locked recording leaves locked mode, so that the next
    // press starts a recording instead of unlocking one that is gone.
    void interruptedLockedRecordingLeavesLockedMode()
    {
        Rig rig;
        rig.make();
        rig.press();
        QTRY_VERIFY(rig.engine->state().isRecording());
        rig.key(KeyCode::space);
        QTRY_VERIFY(rig.engine->hotkeyManager()->isLocked());
        // After the lock, this release does not end the recording, so audio is still captured for
        // the interruption that follows.
        rig.release();
        rig.speak(0.6);
        rig.audio->lastInput->reportConfigurationChange();
        QTRY_VERIFY(rig.engine->state().isIdle());
        QVERIFY(!rig.engine->hotkeyManager()->isLocked());
        rig.press();
        QTRY_VERIFY(rig.engine->state().isRecording());
        // A second created input shows that the press started a new recording and did not unlock
        // the one that was discarded.
        QCOMPARE(rig.audio->inputsCreated, 2);
    }

    void stopEndsARecording()
    {
        Rig rig;
        rig.make();
        rig.press();
        QTRY_VERIFY(rig.engine->state().isRecording());
        rig.speak(0.6);
        rig.engine->stop();
        // A plain QVERIFY, with no waiting, because stop() must leave the engine idle and the
        // recorder stopped before it returns.
        QVERIFY(rig.engine->state().isIdle());
        QVERIFY(!rig.engine->audioRecorder()->isRecording());
        QCOMPARE(rig.transcriber->callCount(), 0);
    }

    // Sign-out stops the engine, sign-in starts it: everything comes back.
    void startAfterStopGivesBackAWholeEngine()
    {
        // Signed in, so after the restart the wake handler also has a token to refresh.
        Rig rig(true, true, true);
        rig.make();
        rig.engine->stop();
        QCOMPARE(rig.engine->permissionPollInterval(), 0ms);
        rig.engine->start();
        // start() brings back the fast 2 s poll; the first tick finds both permissions granted and
        // slows it to 30 s.
        QCOMPARE(rig.engine->permissionPollInterval(), 2000ms);
        rig.clock.advance(2s);
        QTRY_COMPARE(rig.engine->permissionPollInterval(), 30000ms);

        const int before = warmUps();
        const int tokens = rig.session.tokenRequests;
        // A wake that triggers both a token request and a warm-up shows the wake observer was
        // registered again by start().
        rig.wake->wake();
        QTRY_COMPARE(warmUps(), before + 1);
        QCOMPARE(rig.session.tokenRequests, tokens + 1);

        rig.transcriber->enqueue(TranscribeResult{QStringLiteral("back again"), std::nullopt});
        rig.press();
        QTRY_VERIFY(rig.engine->state().isRecording());
        rig.speak(1.0);
        rig.release();
        QTRY_COMPARE(rig.clipboard->text(), QStringLiteral("back again"));
    }

    // Accessibility already trusted at launch is not a grant: one start.
    void launchStartsTheEngineOnce()
    {
        // The log capture is created before the rig, so lines written during construction and
        // startup are captured.
        LogCapture log;
        Rig rig;
        rig.make();
        QCOMPARE(log.count(QStringLiteral("Engine started")), 1);
        QCOMPARE(log.count(QStringLiteral("Accessibility just granted - restarting hotkey monitor")), 0);
        QCOMPARE(log.count(QStringLiteral("Monitor stopped")), 0);
        // The launch expects exactly two installs of the global monitor, together with no restart
        // and no monitor stop in the log.
        QCOMPARE(rig.global->installedCount(), 2);
    }

    void missingPermissionAsksTheDelegateAndKeepsTheState()
    {
        // Declared before the rig, so the delegate outlives the engine that may call it.
        RecordingDelegate delegate;
        // Accessibility trusted but the microphone denied, so a press has a missing permission to
        // report.
        Rig rig(true, false);
        rig.make();
        // No delegate registered yet: nothing happens, nothing crashes.
        QVERIFY(rig.deliverThrough(&HotkeyManager::isHotkeyHeldChanged, [&] { rig.press(); }));
        QVERIFY(rig.engine->state().isIdle());
        AppDelegateInterface::setShared(&delegate);
        LogCapture log;
        // The hotkey is still held from the first press, so it is released before pressing again;
        // otherwise the second press would not be a new hold.
        rig.release();
        rig.press();
        QTRY_COMPARE(delegate.permissionPrompts.size(), 1);
        // Unregistered before the checks, because a failing QCOMPARE returns at once and would
        // leave this stack object registered for later tests.
        AppDelegateInterface::setShared(nullptr);
        // The pair is (false, true), matching the denied microphone and the trusted accessibility.
        QCOMPARE(delegate.permissionPrompts.first(), qMakePair(false, true));
        QVERIFY(rig.engine->state().isIdle());
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("engine"),
                        QStringLiteral("Missing permissions - showing popup")));
        // The refusal happens before any audio input is created.
        QCOMPARE(rig.audio->inputsCreated, 0);
    }

    // A sound server that does not run is no permission the user could grant:
    // the pill says what is wrong (for the usual 5 seconds), no prompt sends
    // them to the sound settings.
    void noSoundServerIsShownInThePillNotAsAPermission()
    {
        // Constructed first, so it is in effect when the real microphone authorization is created
        // and checked.
        const NoSoundServer noSoundServer;
        RecordingDelegate delegate;
        AppDelegateInterface::setShared(&delegate);
        // The guard unregisters the delegate on every way out of the test, including a failed
        // check.
        auto unregister = qScopeGuard([] { AppDelegateInterface::setShared(nullptr); });
        Rig rig;
        rig.real.microphone = createMicrophoneAuthorization();
        rig.make();
        LogCapture log;
        rig.press();
        QTRY_VERIFY(rig.engine->state().isError());
        QCOMPARE(rig.engine->state().message(),
                 QStringLiteral("No sound server is running, so Velmora cannot hear the microphone. Start "
                                "PulseAudio or PipeWire, then try again."));
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("engine"),
                        QStringLiteral("No sound server - the microphone cannot be recorded")));
        QVERIFY(delegate.permissionPrompts.isEmpty());
        QCOMPARE(rig.audio->inputsCreated, 0);
        // The pill uses the same 5-second display as a transcription error.
        rig.clock.advance(5s);
        QTRY_VERIFY(rig.engine->state().isIdle());
    }

    void permissionPollChangesSpeed()
    {
        LogCapture log;
        Rig rig(false, true);
        rig.make();
        QCOMPARE(rig.engine->permissionPollInterval(), 2000ms);

        // Accessibility granted while the fast poll runs: the monitor is restarted.
        rig.access->trusted = true;
        // The fast poll's tick runs the check that sees the new accessibility grant.
        rig.clock.advance(2s);
        QTRY_VERIFY(log.contains(QStringLiteral("Accessibility just granted - restarting hotkey monitor")));
        QVERIFY(rig.global->installedCount() > 0);
        QVERIFY(!rig.engine->hotkeyManager()->eventTapFailed());
        // That same check found both granted: the poll slows down, once.
        QCOMPARE(rig.engine->permissionPollInterval(), 30000ms);
        rig.clock.advance(2s);
        // Lets the tick's check run; the count that follows shows the slow-down was logged only
        // once.
        QCoreApplication::processEvents(); // the tick's check
        QCOMPARE(log.count(QStringLiteral("All permissions granted - reduced polling to 30s")), 1);

        // Microphone revoked: within 30 s the poll is fast again.
        rig.mic->current = MicrophoneAuthorizationStatus::denied;
        // Within one slow 30-second period, the revoked microphone is seen and fast polling
        // resumes.
        rig.clock.advance(30s);
        QTRY_COMPARE(rig.engine->permissionPollInterval(), 2000ms);
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("engine"),
                        QStringLiteral("Permission revoked - resumed fast polling")));

        // Stop removes the poll; the next check with a permission missing brings it back.
        rig.engine->stop();
        QCOMPARE(rig.engine->permissionPollInterval(), 0ms);
        // With the poll removed, a manual refresh that still finds the microphone denied brings
        // the fast poll back.
        rig.engine->refreshPermissions();
        QCOMPARE(rig.engine->permissionPollInterval(), 2000ms);
    }

    void launchWithBothGrantedSlowsDownAtTheFirstTick()
    {
        LogCapture log;
        Rig rig;
        rig.make();
        // The permission check made while the engine is built starts the monitor before any tick.
        QCOMPARE(rig.global->installedCount() > 0, true); // started by the first check
        QCOMPARE(rig.engine->permissionPollInterval(), 2000ms);
        rig.clock.advance(2s);
        QTRY_COMPARE(rig.engine->permissionPollInterval(), 30000ms);
        QCOMPARE(log.count(QStringLiteral("All permissions granted - reduced polling to 30s")), 1);
    }

    void startupTask_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("tokenRequests");
        QTest::addColumn<int>("refreshSchedules");
        QTest::addColumn<int>("expectedWarmUps");
        QTest::addRow("signed out") << false << "" << 0 << 0 << 0;
        // Signed-in rows get one token request, one scheduled refresh and one warm-up; a failed
        // token fetch is logged but still leaves one warm-up.
        QTest::addRow("signed in") << true << "" << 1 << 1 << 1;
        QTest::addRow("token fails") << true << "Session expired. Please sign in again." << 1 << 1 << 1;
    }

    void startupTask()
    {
        QFETCH(bool, loggedIn);
        QFETCH(QString, failure);
        QFETCH(int, tokenRequests);
        QFETCH(int, refreshSchedules);
        QFETCH(int, expectedWarmUps);
        LogCapture log;
        Rig rig(true, true, loggedIn);
        // An undetermined microphone makes startup request access exactly once.
        rig.mic->current = MicrophoneAuthorizationStatus::notDetermined;
        rig.session.failure = failure;
        rig.make();
        QCOMPARE(rig.mic->requests, 1);
        QCOMPARE(rig.session.tokenRequests, tokenRequests);
        QCOMPARE(rig.session.refreshSchedules, refreshSchedules);
        // The startup task awaits its warm-up: the service has seen it by now.
        QCOMPARE(warmUps(), expectedWarmUps);
        QCOMPARE(log.contains(QStringLiteral("Initial token fetch failed: ") + failure), !failure.isEmpty());
        QVERIFY(log.contains(QStringLiteral("Engine started")));
    }

    // No sound server is not told as a refusal.
    void missingMicrophoneIsLoggedAtStart_data()
    {
        QTest::addColumn<MicrophoneAuthorizationStatus>("status");
        QTest::addColumn<QString>("line");
        QTest::addRow("denied")
            << MicrophoneAuthorizationStatus::denied
            << "Microphone permission denied - open System Settings > Privacy > Microphone";
        // The restricted status is the one the engine reports as a missing sound server.
        QTest::addRow("no sound server") << MicrophoneAuthorizationStatus::restricted
                                         << "No sound server - the microphone cannot be recorded";
    }

    void missingMicrophoneIsLoggedAtStart()
    {
        QFETCH(MicrophoneAuthorizationStatus, status);
        QFETCH(QString, line);
        LogCapture log;
        Rig rig(true, false);
        rig.mic->current = status;
        rig.make();
        QCOMPARE(rig.mic->requests, 0);
        QStringList errors;
        // The poll may also log "Permission revoked" lines, so these are left out and only the
        // start-up line remains, exactly once.
        for (const LogCapture::Line &l : log.lines()) {
            if (l.category == QLatin1String("engine") && l.type == QtCriticalMsg &&
                !l.shown.startsWith(QLatin1String("Permission revoked")))
                errors.append(l.shown);
        }
        QCOMPARE(errors, QStringList{line});
    }

    void wakeRefreshesTheTokenAndWarmsUp()
    {
        Rig rig(true, true, true);
        rig.make();
        LogCapture log;
        const int tokens = rig.session.tokenRequests;
        const int before = warmUps();
        rig.wake->wake();
        QTRY_COMPARE(warmUps(), before + 1);
        QCOMPARE(rig.session.tokenRequests, tokens + 1);
        QVERIFY(
            log.contains(QStringLiteral("System woke from sleep - refreshing credentials + warming API")));
        // stop() removes the wake observer while the engine still owns the fake, before the test
        // ends.
        rig.engine->stop(); // removes the wake observer
        rig.wake = nullptr;
    }

    void warmUpAtMostEveryThirtySecondsOfRecordingStarts()
    {
        Rig rig;
        rig.make();
        const auto record = [&rig] {
            rig.press();
            QTRY_VERIFY(rig.engine->state().isRecording());
            rig.key(KeyCode::escape);
            QTRY_VERIFY(rig.engine->state().isIdle());
            QVERIFY(rig.deliverThrough(&HotkeyManager::isHotkeyHeldChanged, [&] { rig.release(); }));
        };
        record();
        // The first recording start warms up the service; this rig is signed out, so startup made
        // no warm-up of its own.
        QTRY_COMPARE(warmUps(), 1);
        // 29 s after the last warm-up is too soon, so no request is made; 2 s more makes 31 s, and
        // the next start warms up again.
        rig.clock.advance(29s);
        record();
        QTRY_COMPARE(warmUps(), 1);
        rig.clock.advance(2s);
        record();
        QTRY_COMPARE(warmUps(), 2);
    }

    void failedEventTapAfterOnboardingShowsTheAccessibilityError()
    {
        LogCapture log;
        Rig rig;
        rig.global->failsToInstall = true;
        rig.make();
        // The check at creation installed the monitor; by the startup task's
        // start its failure is known.
        QCOMPARE(log.count(QStringLiteral("Engine started")), 0);
        QTRY_VERIFY(rig.engine->state().isError());
        QCOMPARE(rig.engine->state().message(),
                 QStringLiteral("Enable Accessibility in System Settings > Privacy & Security > "
                                "Accessibility, then restart."));
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("engine"),
                        QStringLiteral("Event tap failed - accessibility not granted for this binary")));
        // Unlike a transcription error, this error is not cleared after 5 s; it is still shown 10
        // s later.
        rig.clock.advance(10s);
        QVERIFY(rig.engine->state().isError()); // not cleared after 5 seconds
    }

    void failedEventTapBeforeOnboardingOnlyLogs()
    {
        LogCapture log;
        Rig rig;
        // With onboarding incomplete, the same failure only logs a line and leaves the engine
        // idle.
        rig.settings.setHasCompletedOnboarding(false);
        rig.global->failsToInstall = true;
        rig.make();
        QVERIFY(log.contains(QStringLiteral("Accessibility not granted yet - onboarding will handle it")));
        QVERIFY(rig.engine->state().isIdle());
    }
};

QTEST_GUILESS_MAIN(TestVelmoraEngine)
#include "tst_velmora_engine.moc"
