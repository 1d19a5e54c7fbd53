// Time from a key event reaching the X server to HotkeyManager::isHotkeyHeld
// changing, over many presses and releases of the hotkey (Control); then, with
// the real velmora, how much of each hold of the hotkey its recording keeps:
// the hold (key down to key up) beside the recorded duration, the press until
// the sound server captures for it, and the part of the hold after that which
// the recording lacks. Run inside the test desktop (scripts/bench.sh).
#include "engine/app_settings.h"
#include "engine/hotkey_manager.h"
#include "tests/e2e/signed_in_service.h"
#include "tests/e2e/velmora_process.h"
#include "tests/support/sound_server_watch.h"
#include "tests/support/timing.h"
#include "tests/support/xtest_keyboard.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The samples of the last "Recording stopped. Captured N samples" line.
qint64 lastCapturedSamples(const QString &log)
{
    // Static so the pattern is compiled once; the loop overwrites samples so the last match wins,
    // and -1 is returned if no line matches.
    static const QRegularExpression line(QStringLiteral("Recording stopped\\. Captured (\\d+) samples"));
    qint64 samples = -1;
    for (auto it = line.globalMatch(log); it.hasNext();)
        samples = it.next().captured(1).toLongLong();
    return samples;
}

// Starts a signed-in app process with Control as its hotkey. For each hold length it presses
// Control five times and prints the medians. It returns 1 at the first failure.
int measureHolds(XTestKeyboard &keyboard)
{
    SignedInService service(QStringLiteral("Benchmark text."));
    VelmoraProcess velmora;
    velmora.setSetting(QStringLiteral("selectedHotkey"), QStringLiteral("control"));
    velmora.setSetting(QStringLiteral("hasCompletedOnboarding"), QStringLiteral("true"));
    velmora.setSetting(QStringLiteral("autoLaunch"), QStringLiteral("false"));
    service.pointAtMe(velmora);
    SoundServerWatch watch;
    // Checked in order: no sound server connection, a failed launch, no Engine started line, or no
    // /v1/token request within 10 s each end the run.
    if (!watch.isConnected() || !velmora.start() || !velmora.waitForLog(QStringLiteral("Engine started")) ||
        !service.server.waitForRequests(QStringLiteral("/v1/token"), 1, 10000)) {
        std::fprintf(stderr, "bench_hotkey_latency: velmora did not start signed in\n%s\n",
                     qPrintable(velmora.log()));
        return 1;
    }

    std::printf("\nhold vs recording, real velmora (median of %d holds each)\n", 5);
    std::printf("  %8s %11s %15s %14s %22s\n", "held ms", "recorded ms", "held-recorded", "press->capture",
                "capture->release lost");
    for (const int holdMs : {520, 1000, 2000}) {
        QList<double> held, recorded, pressToCapture, lost;
        for (int run = 0; run < 5; ++run) {
            // Both counts are taken before the press, so the waits below look only for the output
            // and the stop line this run adds.
            const int outputs = watch.outputCount();
            const int stops = velmora.countLog(QStringLiteral("Recording stopped. Captured "));
            const qint64 pressedNs = steadyNs();
            keyboard.setKeyDown(QStringLiteral("Control_L"), true);
            if (!watch.waitForOutputs(outputs, 10000)) {
                std::fprintf(stderr, "bench_hotkey_latency: no recording\n%s\n", qPrintable(velmora.log()));
                return 1;
            }
            // Index outputs is the old count, so this reads the output that appeared after this
            // press.
            const qint64 capturedNs = watch.outputCreatedNs(outputs);
            // Only the rest of the hold is slept: for holdMs 1000 with 120 ms already spent
            // waiting for capture, it waits 880 ms; clamping at 0 covers captures slower than the
            // hold.
            QTest::qWait(int(std::max<qint64>(0, holdMs - (steadyNs() - pressedNs) / 1000000)));
            const qint64 releasedNs = steadyNs();
            keyboard.setKeyDown(QStringLiteral("Control_L"), false);
            if (!QTest::qWaitFor(
                    [&] { return velmora.countLog(QStringLiteral("Recording stopped. Captured ")) > stops; },
                    10000)) {
                std::fprintf(stderr, "bench_hotkey_latency: the recording did not stop\n");
                return 1;
            }
            // Samples are divided by 16 to give milliseconds, so 16000 samples read as 1000 ms;
            // the count has just grown, so the last stop line belongs to this run.
            const double recordedMs = double(lastCapturedSamples(velmora.log())) / 16.0;
            held.append(double(releasedNs - pressedNs) / 1e6);
            recorded.append(recordedMs);
            pressToCapture.append(double(capturedNs - pressedNs) / 1e6);
            // Time from capture to release minus what was recorded: 950 ms between them with 900
            // ms recorded gives 50 ms lost.
            lost.append(double(releasedNs - capturedNs) / 1e6 - recordedMs);
            QTest::qWait(1500); // the transcription, the paste and its clipboard restore
        }
        // Differences are taken per run before the median, because the median of differences is
        // not the difference of the medians.
        QList<double> difference;
        for (qsizetype i = 0; i < held.size(); ++i)
            difference.append(held[i] - recorded[i]);
        std::printf("  %8.1f %11.1f %15.1f %14.1f %22.1f\n", median(held), median(recorded),
                    median(difference), median(pressToCapture), median(lost));
    }
    return 0;
}

} // namespace

// First times an in-process HotkeyManager over 400 Control transitions, then runs measureHolds
// with the same XTEST keyboard.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    AppSettings settings(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat));
    settings.setSelectedHotkey(HotkeyOption::controlKey);
    HotkeyManager manager(&settings);
    manager.startMonitoring();
    XTestKeyboard keyboard;
    if (!keyboard.isOpen()) {
        std::fprintf(stderr, "bench_hotkey_latency: no X server with XTEST\n");
        return 1;
    }

    // Even i presses and odd i releases, so the run ends with Control up.
    constexpr int transitions = 400;
    std::vector<double> micros;
    micros.reserve(transitions);
    QEventLoop loop;
    // The loop is quit by either the held change or the 2 s single-shot timer; afterwards
    // comparing isHotkeyHeld with down tells the two apart.
    QObject::connect(&manager, &HotkeyManager::isHotkeyHeldChanged, &loop, &QEventLoop::quit);
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    for (int i = 0; i < transitions; ++i) {
        const bool down = i % 2 == 0;
        // The clock starts before the key is sent, so each sample includes sending the XTEST
        // request.
        clock.start();
        keyboard.setKeyDown(QStringLiteral("Control_L"), down);
        timeout.start(2000);
        loop.exec();
        const qint64 nanos = clock.nsecsElapsed();
        // A timeout leaves the state unchanged and ends the run instead of being recorded.
        if (manager.isHotkeyHeld() != down) {
            std::fprintf(stderr, "bench_hotkey_latency: no change after transition %d\n", i);
            return 1;
        }
        micros.push_back(double(nanos) / 1000.0);
    }

    std::sort(micros.begin(), micros.end());
    // Index is rounded down over the sorted samples: with 400 samples, at(0.9) reads index
    // size_t(0.9 * 399) = 359 and at(0.5) reads 199.
    const auto at = [&](double q) { return micros[std::size_t(q * double(micros.size() - 1))]; };
    std::printf(
        "hotkey latency, key event on the X server -> isHotkeyHeld changed (%d presses and releases)\n",
        transitions);
    std::printf("  median %.0f us   p90 %.0f us   p99 %.0f us   max %.0f us\n", at(0.5), at(0.9), at(0.99),
                micros.back());
    // Stopped before measureHolds, which presses Control again for the separate process.
    manager.stopMonitoring();
    return measureHolds(keyboard);
}
