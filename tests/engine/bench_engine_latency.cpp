// Prints the engine's own overhead: the time from the hotkey's release to the
// paste keystroke, with a transcriber that answers at once and fake devices.
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/mock_transcriber.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/net/http_client.h"
#include "platform/desktop/wake_monitor.h"
#include "tests/support/fake_audio_backend.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/fake_input_access.h"
#include "tests/support/fake_key_monitor.h"
#include "tests/support/fake_microphone_authorization.h"
#include "tests/support/manual_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Notes when the paste keystroke is posted.
class TimedKeySynthesizer : public KeySynthesizer
{
public:
    // Points at main's running timer and is set before the engine is built, because postKeyStroke
    // reads it on the first paste with no null check.
    QElapsedTimer *clock = nullptr;
    // A value of -1 means no paste keystroke has been posted yet; each run resets it and then
    // spins the event loop until it becomes zero or more.
    qint64 postedAt = -1;
    bool postKeyStroke(int, quint64) override
    {
        // The same timer gives releasedAt, so the difference between the two readings is the
        // engine's time from release to paste, in nanoseconds.
        postedAt = clock->nsecsElapsed();
        return true;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Points the service base URL at a loopback address, so any request the engine makes during
    // the runs stays on this machine.
    qputenv("VELMORA_SERVICE_BASE_URL", "http://127.0.0.1:9");
    // Drops every Qt message, so log output is neither printed nor timed as part of the measured
    // path.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QTemporaryDir dir;
    AppSettings settings(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat));
    // Marks onboarding as done, as the engine tests' rig does, so the engine behaves as it would
    // after setup.
    settings.setHasCompletedOnboarding(true);
    ManualClock clock;
    HttpClient http(clock);
    auto *global = new FakeKeyMonitor;
    auto audio = std::make_shared<FakeAudioBackend>();
    auto *synth = new TimedKeySynthesizer;
    auto *mic = new FakeMicrophoneAuthorization;
    mic->current = MicrophoneAuthorizationStatus::authorized;
    QElapsedTimer timer;
    timer.start();
    synth->clock = &timer;

    VelmoraEngine::Dependencies deps;
    deps.settings = &settings;
    deps.hotkeyManager =
        new HotkeyManager(&settings, std::unique_ptr<KeyMonitor>(global), std::make_unique<FakeKeyMonitor>());
    deps.audioRecorder = new AudioRecorder(audio);
    deps.textInjector =
        new TextInjector(std::make_unique<FakeInputAccess>(true), std::unique_ptr<KeySynthesizer>(synth),
                         std::make_unique<FakeClipboard>());
    deps.transcriber = std::make_unique<MockTranscriber>(std::chrono::milliseconds(0));
    deps.inputAccess = std::make_unique<FakeInputAccess>(true);
    deps.microphone.reset(mic);
    deps.http = &http;
    deps.clock = &clock;
    VelmoraEngine engine(std::move(deps));
    // Waits for startup to finish before the first press, so no run is measured while startup work
    // is still queued.
    while (!engine.isStartupFinished())
        QCoreApplication::processEvents();

    // One second of interleaved 48 kHz stereo is 96000 floats: a 300 Hz sine at amplitude 0.3,
    // copied to both channels.
    QVector<float> second(2 * 48000);
    for (int i = 0; i < 48000; ++i)
        second[2 * i] = second[2 * i + 1] = 0.3f * float(std::sin(2 * M_PI * 300 * i / 48000.0));

    std::vector<double> micros;
    const int runs = 200;
    for (int run = 0; run < runs; ++run) {
        global->deliver(FakeKeyMonitor::flags(ModifierFlag::function));
        while (!engine.state().isRecording())
            QCoreApplication::processEvents();
        // Chunks of 2048 floats are 1024 stereo frames. The bound stops at the last whole chunk,
        // so 46 chunks (94208 floats) are pushed and the final 1792 floats are never sent.
        for (int start = 0; start + 2048 <= second.size(); start += 2048)
            audio->lastInput->push(second.mid(start, 2048));
        synth->postedAt = -1;
        // Read just before the release is delivered, so the measured interval covers the key event
        // and everything the engine does after it.
        const qint64 releasedAt = timer.nsecsElapsed();
        global->deliver(FakeKeyMonitor::flags(0));
        while (synth->postedAt < 0)
            QCoreApplication::processEvents();
        // Converts nanoseconds to microseconds, for example 850000 ns becomes 850.0 us.
        micros.push_back(double(synth->postedAt - releasedAt) / 1000.0);
        // The next press must find the engine idle, otherwise it would not start a new recording.
        while (!engine.state().isIdle())
            QCoreApplication::processEvents();
        // Moves the test clock one second between runs, so the engine's clock-driven logic sees
        // the runs spaced out.
        clock.advance(std::chrono::seconds(1));
    }
    // Sorting lets the order statistics be read by index: with 200 runs the median is element 100,
    // p90 is element 180 and the maximum is the last element.
    std::sort(micros.begin(), micros.end());
    std::printf("engine overhead, hotkey release -> paste keystroke (1 s recordings, %d runs)\n", runs);
    std::printf("  median %.1f us, p90 %.1f us, max %.1f us\n", micros[micros.size() / 2],
                micros[micros.size() * 9 / 10], micros.back());
    return 0;
}
