// What the user waits for in whole dictations of 5 s and 60 s of speech with
// the real velmora executable on the test desktop: from the hotkey press until
// the sound server captures for Velmora, and from the release, stage by stage,
// until the text is in a real text field of this process. Beside them, in the
// same run: the sound server's own floor and a bare libopus encode of the same
// audio with the encoder settings of the build measured.
//
// Set VELMORA_BENCH_BEFORE to another build's velmora to measure it beside
// this one, block by block under the same load; VELMORA_BENCH_RUNS to the
// number of 5 s runs (half as many 60 s ones); VELMORA_BENCH_TRACE=1 to see
// every log line of velmora after each release, stamped.
//
// Every wait runs the event loop and wakes for the event it waits for; the
// stamps of velmora's log lines, of this process's clipboard and text field
// are taken when they reach this process, so they are late by at most this
// process's own longest event-loop gap, which is printed beside them.
#include "platform/codec/libopus_converter_factory.h"
#include "tests/e2e/field_focus.h"
#include "tests/e2e/signed_in_service.h"
#include "tests/e2e/velmora_process.h"
#include "tests/support/bare_opus_encode.h"
#include "tests/support/desktop_windows.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/gui_stall_probe.h"
#include "tests/support/sound_server_watch.h"
#include "tests/support/speech_synthesis.h"
#include "tests/support/timing.h"
#include "tests/support/xtest_keyboard.h"

#include <QApplication>
#include <QClipboard>
#include <QWindow>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace {

const QString reply = QStringLiteral("Benchmark text.");
const QString usersClipboard = QStringLiteral("what the user had copied");

enum Stage {
    recordingStopped,
    samplesTrimmed,
    encoded,
    requestComplete,
    replyReceived,
    clipboardSet,
    pasteSent,
    textInField,
    stageCount
};

const std::array<const char *, stageCount> stageNames = {
    "recording stopped (its log line)",
    "samples trimmed on the worker (log)",
    "encoded, Ogg file made (log)",
    "upload complete at the service",
    "reply received (log)",
    "clipboard set (this process sees it)",
    "paste sent (Ctrl+V reaches the field)",
    "text in the field",
};

// Stamps the first Ctrl+V that reaches the field.
class PasteKeyWatch : public QObject
{
public:
    qint64 ns = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (ns == 0 && event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_V && key->modifiers().testFlag(Qt::ControlModifier))
                ns = steadyNs();
        }
        return false;
    }
};

struct Build {
    QString name;
    QString binary;     // empty: this build's
    int complexity = 0; // its encoder's
    // Per length (5 s, 60 s): each stage's ms after the release, per run.
    std::array<std::array<QList<double>, stageCount>, 2> stages;
    std::array<QList<double>, 2> bare;
    QList<double> pressToCapture;
};

struct Desktop {
    QLineEdit field;
    PasteKeyWatch pasteKey;
    SoundServerWatch watch;
    XTestKeyboard keyboard;
    GuiStallProbe ownStalls;
    QList<double> floorCreated, floorFirstFragment, ownLongestGap;
};

int fail(const char *what, VelmoraProcess *velmora = nullptr)
{
    std::fprintf(stderr, "bench_dictation_waits: %s\n", what);
    if (velmora)
        std::fprintf(stderr, "%s\n", qPrintable(velmora->log()));
    return 1;
}

bool waitForProcess(QProcess &process, int timeoutMs)
{
    return EventLoopWait([&] { return process.state() == QProcess::NotRunning; })
        .on(&process, &QProcess::stateChanged)
        .wait(timeoutMs);
}

// One dictation of wav; the stamps after the release, or nothing when it failed.
std::optional<std::array<double, stageCount>> dictate(Desktop &desktop, VelmoraProcess &velmora,
                                                      SignedInService &service, const QString &wav,
                                                      double *pressToCapture)
{
    QLineEdit &field = desktop.field;
    field.clear();
    if (!focusField(desktop.field))
        return std::nullopt;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(usersClipboard);

    qint64 textNs = 0;
    const QMetaObject::Connection textWatch = QObject::connect(&field, &QLineEdit::textChanged, [&] {
        if (textNs == 0 && field.text() == reply)
            textNs = steadyNs();
    });
    qint64 clipboardNs = 0;
    int clipboardChanges = 0;
    const QMetaObject::Connection clipboardWatch =
        QObject::connect(clipboard, &QClipboard::changed, [&](QClipboard::Mode mode) {
            if (mode != QClipboard::Clipboard)
                return;
            if (++clipboardChanges == 1)
                clipboardNs = steadyNs();
        });
    desktop.pasteKey.ns = 0;
    const int outputs = desktop.watch.outputCount();
    const int uploads = service.server.count(SignedInService::transcribePath);

    const qint64 pressedNs = steadyNs();
    desktop.keyboard.setKeyDown(QStringLiteral("Control_L"), true);
    if (!desktop.watch.waitForOutputs(outputs, 10000))
        return std::nullopt;
    if (pressToCapture)
        *pressToCapture = double(desktop.watch.outputCreatedNs(outputs) - pressedNs) / 1e6;
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=50"), wav});
    // The file ends in silence: once it has played, the speech has reached the microphone.
    if (!waitForProcess(player, 120000))
        return std::nullopt;

    const qsizetype firstLine = velmora.lines().size();
    clipboardChanges = 0;
    clipboardNs = 0;
    desktop.ownStalls.start();
    const qint64 releasedNs = steadyNs();
    desktop.keyboard.setKeyDown(QStringLiteral("Control_L"), false);
    const bool arrived =
        EventLoopWait([&] { return textNs != 0; }).on(&field, &QLineEdit::textChanged).wait(30000);
    desktop.ownStalls.stop();
    desktop.ownLongestGap.append(desktop.ownStalls.longestStallMs());
    QObject::disconnect(textWatch);
    // The user's clipboard comes back after the paste.
    EventLoopWait([&] { return clipboardChanges >= 2; }).on(clipboard, &QClipboard::changed).wait(5000);
    QObject::disconnect(clipboardWatch);
    if (!arrived)
        return std::nullopt;

    const QList<RecordedRequest> sent = service.server.requests(SignedInService::transcribePath);
    const std::optional<qint64> stopped = velmora.arrivalOf(QStringLiteral("Recording stopped"), firstLine);
    const std::optional<qint64> trimmed = velmora.arrivalOf(QStringLiteral("s audio"), firstLine);
    const std::optional<qint64> file = velmora.arrivalOf(QStringLiteral("OGG Opus:"), firstLine);
    const std::optional<qint64> answered = velmora.arrivalOf(QStringLiteral("Transcribed in"), firstLine);
    if (sent.size() <= uploads || !stopped || !trimmed || !file || !answered || !clipboardNs ||
        !desktop.pasteKey.ns)
        return std::nullopt;
    const auto after = [releasedNs](qint64 ns) { return double(ns - releasedNs) / 1e6; };
    if (qEnvironmentVariableIntValue("VELMORA_BENCH_TRACE") == 1) {
        // Where the time went: velmora's every line after the release.
        const QList<VelmoraProcess::LogLine> lines = velmora.lines();
        for (qsizetype i = firstLine; i < lines.size(); ++i)
            std::fprintf(stderr, "%9.1f ms  %s\n", after(lines[i].arrivedNs), qPrintable(lines[i].text));
        if (sent.size() > uploads)
            std::fprintf(stderr, "%9.1f ms  upload's first byte at the service, %.1f ms its last\n",
                         after(sent[uploads].firstByteNs), after(sent[uploads].completeNs));
    }
    return std::array<double, stageCount>{after(*stopped),
                                          after(*trimmed),
                                          after(*file),
                                          after(sent[uploads].completeNs),
                                          after(*answered),
                                          after(clipboardNs),
                                          after(desktop.pasteKey.ns),
                                          after(textNs)};
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QString error;
    QString passage;
    for (int i = 0; i < 4; ++i)
        passage += QString::fromLatin1(dictationPassage);
    const QVector<float> speech = synthesizeSpeech(passage, 16000, 0.2, &error);
    if (speech.size() < 61 * 16000)
        return fail(qPrintable(error));
    // Each length is speech to its end, then silence while the last of it
    // reaches the microphone.
    const std::array<int, 2> lengths = {5, 60};
    std::array<QVector<float>, 2> audio;
    std::array<QString, 2> wavs;
    for (size_t i = 0; i < lengths.size(); ++i) {
        audio[i] = speech.mid(16000 / 5, qsizetype(lengths[i]) * 16000);
        QVector<float> played = audio[i];
        played.resize(played.size() + 16000 * 3 / 10);
        wavs[i] = dir.filePath(QStringLiteral("speech%1.wav").arg(lengths[i]));
        if (!writeWav(wavs[i], played, 16000))
            return fail("cannot write the speech");
    }
    const int runs5 = qEnvironmentVariableIsSet("VELMORA_BENCH_RUNS")
                          ? qEnvironmentVariableIntValue("VELMORA_BENCH_RUNS")
                          : 5;
    const std::array<int, 2> runs = {runs5, std::max(1, (runs5 + 1) / 2)};

    QList<Build> builds{{QStringLiteral("this build"), {}, LibopusConverterFactory::complexity, {}, {}, {}}};
    if (const QString before = qEnvironmentVariable("VELMORA_BENCH_BEFORE"); !before.isEmpty())
        builds.append({QStringLiteral("before"), before, defaultOpusComplexity(), {}, {}, {}});

    Desktop desktop;
    desktop.field.resize(600, 40);
    desktop.field.installEventFilter(&desktop.pasteKey);
    desktop.field.show();
    if (!desktop.watch.isConnected() || !desktop.keyboard.isOpen() ||
        !QTest::qWaitForWindowExposed(&desktop.field))
        return fail("needs the test desktop (scripts/bench.sh)");
    const QString loadBefore = DesktopWindows::run(QStringLiteral("uptime"), {});

    for (Build &build : builds) {
        SignedInService service(reply);
        VelmoraProcess velmora(build.binary);
        service.prepare(velmora);
        if (!velmora.start() || !velmora.waitForLog(QStringLiteral("Engine started")) ||
            !service.server.waitForRequests(QStringLiteral("/v1/token"), 1, 10000))
            return fail("velmora did not start signed in", &velmora);
        // Signed in and onboarded, it opens its settings window first; the field takes the focus after it.
        if (DesktopWindows::waitFor(QStringLiteral("Velmora Settings")).isEmpty())
            return fail("velmora did not open its settings window", &velmora);
        // The first dictation after the launch is another benchmark's (bench_gui_stall).
        if (!dictate(desktop, velmora, service, wavs[0], nullptr))
            return fail("the warm-up dictation failed", &velmora);

        for (size_t length = 0; length < lengths.size(); ++length) {
            for (int run = 0; run < runs[length]; ++run) {
                double pressToCapture = 0;
                const auto stamps = dictate(desktop, velmora, service, wavs[length], &pressToCapture);
                if (!stamps)
                    return fail("a dictation did not reach the text field", &velmora);
                for (int stage = 0; stage < stageCount; ++stage)
                    build.stages[length][stage].append((*stamps)[stage]);
                if (length == 0)
                    build.pressToCapture.append(pressToCapture);
                // The floors, under the same load as this run.
                build.bare[length].append(bareOpusEncodeMs(audio[length], build.complexity));
                if (const auto floor = desktop.watch.measureBareRecording()) {
                    desktop.floorCreated.append(floor->createdMs);
                    desktop.floorFirstFragment.append(floor->firstFragmentMs);
                }
            }
        }
    }

    std::printf("Whole dictations with the real velmora on the test desktop: ms after the hotkey's release,\n"
                "median of %d runs (5 s) and %d runs (60 s); load before: %s\n                 after: %s\n",
                runs[0], runs[1], qPrintable(loadBefore),
                qPrintable(DesktopWindows::run(QStringLiteral("uptime"), {})));
    for (size_t length = 0; length < lengths.size(); ++length) {
        std::printf("\n%d s of speech%26s", lengths[length], "");
        for (const Build &build : builds)
            std::printf(" %12s %8s", qPrintable(build.name), "stage");
        std::printf("\n");
        for (int stage = 0; stage < stageCount; ++stage) {
            std::printf("  %-38s", stageNames[stage]);
            for (const Build &build : builds) {
                QList<double> own;
                for (int run = 0; run < build.stages[length][stage].size(); ++run)
                    own.append(build.stages[length][stage][run] -
                               (stage > 0 ? build.stages[length][stage - 1][run] : 0.0));
                std::printf(" %12.1f %8.1f", median(build.stages[length][stage]), median(own));
            }
            std::printf("\n");
        }
        std::printf("  %-38s", "bare libopus encode of the same audio");
        for (const Build &build : builds)
            std::printf(" %12.1f %8s", median(build.bare[length]),
                        qPrintable(QStringLiteral("(c%1)").arg(build.complexity)));
        std::printf("\n  %-38s", "text in the field - bare encode");
        for (const Build &build : builds) {
            QList<double> over;
            for (int run = 0; run < build.bare[length].size(); ++run)
                over.append(build.stages[length][textInField][run] - build.bare[length][run]);
            std::printf(" %12.1f %8s", median(over), "");
        }
        std::printf("   target <= 25\n");
    }
    std::printf("\n  %-38s", "press -> sound server captures");
    for (const Build &build : builds)
        std::printf(" %12.1f %8s", median(build.pressToCapture), "");
    std::printf(
        "\n    floor: record stream on an open connection %.1f ms (first 1024-frame fragment %.1f ms)\n",
        median(desktop.floorCreated), median(desktop.floorFirstFragment));
    std::printf(
        "\nThe encoder's complexity is in brackets (c). Stamps are taken as they reach this process;\n"
        "they are late by at most its own longest event-loop gap during a dictation: median %.1f ms,\n"
        "longest %.1f ms. The log lines of velmora's worker thread reach it through a pipe.\n",
        median(desktop.ownLongestGap),
        desktop.ownLongestGap.isEmpty()
            ? -1.0
            : *std::max_element(desktop.ownLongestGap.cbegin(), desktop.ownLongestGap.cend()));
    return 0;
}
