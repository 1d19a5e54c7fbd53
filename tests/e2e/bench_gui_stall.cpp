// The longest time velmora's GUI thread could not draw a frame or answer input
// during a whole dictation (press, 2 s of speech, release, paste, restore of
// the user's clipboard), by the condition the desktop is in. The real velmora
// executable runs with its recording pill on the test desktop; speech plays
// into the microphone, the transcript is pasted into a text field of this
// process, the maker's service is a stand-in on 127.0.0.1 and the keyring is
// a gnome-keyring of the benchmark's own, so that one row can lock it.
//
// The stall is what velmora's GUI thread shows to an X ping sent every
// millisecond to its settings window (tests/support/window_ping_probe.h):
// the longest answer, with velmora at rest as the floor. Every velmora is
// launched afresh for each run and left to come to rest; the first dictation
// after the launch is one row, the dictation after it another.
// Target: no stall over 16 ms (one frame) in any row.
//
// Set VELMORA_BENCH_BEFORE to another build's velmora to measure it beside
// this one, VELMORA_BENCH_ONLY to part of a row's name to measure that row alone. A row is one condition; add
// one for every fault of the desktop the GUI must ride out.
#include "tests/e2e/field_focus.h"
#include "tests/e2e/signed_in_service.h"
#include "tests/e2e/velmora_process.h"
#include "tests/support/clipboard_owner_process.h"
#include "tests/support/desktop_windows.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/private_keyring.h"
#include "tests/support/sound_server.h"
#include "tests/support/speech_synthesis.h"
#include "tests/support/timing.h"
#include "tests/support/window_map_watch.h"
#include "tests/support/window_ping_probe.h"
#include "tests/support/xtest_keyboard.h"

#include <QApplication>
#include <QClipboard>
#include <QWindow>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

const QString reply = QStringLiteral("Stall benchmark text.");
const QString usersClipboard = QStringLiteral("what the user had copied");

struct Desktop {
    QTemporaryDir dir;
    PrivateKeyring *keyring = nullptr;
    SignedInService *service = nullptr;
    QString wav;
    QLineEdit field;
    XTestKeyboard keyboard;
    WindowMapWatch windows;
};

struct Scenario {
    const char *name;
    // Puts the desktop into the condition; what it returns undoes it when released.
    std::function<std::shared_ptr<void>(Desktop &)> enter;
    enum class Dictation { none, first, later } dictation = Dictation::later;
    // The token expires within the refresh margin: every dictation refreshes
    // it, reading and saving the keyring.
    bool staleToken = false;
    // Qt Quick's default graphics (OpenGL, through Mesa on the test desktop),
    // the users' backend; the other rows draw with the software backend the
    // tests use.
    bool defaultGraphics = false;
};

QByteArray noise(qsizetype bytes)
{
    QByteArray out(bytes, Qt::Uninitialized);
    QRandomGenerator generator(11);
    generator.fillRange(reinterpret_cast<quint32 *>(out.data()), bytes / 4);
    return out;
}

const std::shared_ptr<void> nothing;

const QList<Scenario> scenarios = {
    {"velmora at rest (the floor)", [](Desktop &) { return nothing; }, Scenario::Dictation::none},
    {"first dictation after the launch", [](Desktop &) { return nothing; }, Scenario::Dictation::first},
    {"a later dictation", [](Desktop &) { return nothing; }},
    {"first dictation after the launch, OpenGL", [](Desktop &) { return nothing; },
     Scenario::Dictation::first, false, true},
    {"a later dictation, OpenGL", [](Desktop &) { return nothing; }, Scenario::Dictation::later, false, true},
    {"stalled sound server (SIGSTOP)",
     [](Desktop &) { return std::static_pointer_cast<void>(std::make_shared<SoundServerFreeze>()); }},
    // The dictation's token is due for a refresh, whose saving (not awaited)
    // asks to unlock the keyring; the user dismisses the prompt after a second.
    {"locked keyring, prompt dismissed after 1 s",
     [](Desktop &desktop) {
         desktop.keyring->dismissPromptsAfter(1s);
         if (!desktop.keyring->lock())
             return nothing;
         // Unlocked again by a new start of the daemon: gnome-keyring 42
         // aborts when its collection is unlocked through another way while
         // a prompt of velmora's (a save not awaited) is still up.
         return std::shared_ptr<void>(nullptr, [&desktop](void *) {
             desktop.keyring->dismissPromptsAfter(0ms);
             desktop.keyring->restart(PrivateKeyring::Login::keyringPassword);
         });
     },
     Scenario::Dictation::later, true},
    {"30 MB clipboard of another client",
     [](Desktop &) {
         auto owner = std::make_shared<ClipboardOwnerProcess>(QStringLiteral(CLIPBOARD_OWNER));
         const bool ok = owner->start({{QStringLiteral("text/plain"), "what the user had copied"},
                                       {QStringLiteral("image/png"), noise(30 << 20)}});
         return ok ? std::static_pointer_cast<void>(owner) : nullptr;
     }},
};

struct Outcome {
    double longestMs = -1;
    double pillShownMs = -1; // press -> the pill mapped on the screen
    QString what;
};

// One dictation, measured from the press until the user's clipboard is back.
Outcome dictate(Desktop &desktop, VelmoraProcess &velmora, qint64 pid, WindowPingProbe &probe,
                const std::function<std::shared_ptr<void>(Desktop &)> &enter)
{
    Outcome outcome;
    desktop.field.clear();
    if (!focusField(desktop.field)) {
        outcome.what = QStringLiteral("no focus");
        return outcome;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(usersClipboard);
    std::shared_ptr<void> condition = enter(desktop);
    int clipboardChanges = 0;
    const QMetaObject::Connection clipboardWatch =
        QObject::connect(clipboard, &QClipboard::changed, [&](QClipboard::Mode mode) {
            clipboardChanges += mode == QClipboard::Clipboard ? 1 : 0;
        });
    const qsizetype firstLine = velmora.lines().size();
    const qsizetype firstMapped = desktop.windows.mapped().size();

    probe.reset();
    const qint64 pressedNs = steadyNs();
    desktop.keyboard.setKeyDown(QStringLiteral("Control_L"), true);
    const auto started = [&] { return velmora.arrivalOf(QStringLiteral("Recording started"), firstLine); };
    EventLoopWait([&] { return started().has_value(); })
        .on(&velmora.process(), &QProcess::readyReadStandardOutput)
        .wait(10000);
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=50"), desktop.wav});
    if (!EventLoopWait([&] { return player.state() == QProcess::NotRunning; })
             .on(&player, &QProcess::stateChanged)
             .wait(8000)) {
        player.kill();
        player.waitForFinished();
    }
    clipboardChanges = 0;
    desktop.keyboard.setKeyDown(QStringLiteral("Control_L"), false);

    // The end of the dictation: the text pasted, or its silent or shown end.
    const QStringList ends{QStringLiteral("silently returning to idle"),
                           QStringLiteral("Transcription error"), QStringLiteral("Recording cancelled"),
                           QStringLiteral("discarding recording")};
    const auto ended = [&] {
        if (desktop.field.text() == reply)
            return true;
        for (const QString &end : ends) {
            if (velmora.arrivalOf(end, firstLine))
                return true;
        }
        return false;
    };
    EventLoopWait(ended)
        .on(&desktop.field, &QLineEdit::textChanged)
        .on(&velmora.process(), &QProcess::readyReadStandardOutput)
        .wait(30000);
    const bool pasted = desktop.field.text() == reply;
    // The restore of the user's clipboard belongs to the dictation.
    if (pasted)
        EventLoopWait([&] { return clipboardChanges >= 2; }).on(clipboard, &QClipboard::changed).wait(5000);
    outcome.longestMs = probe.longestAnswerMs();
    QObject::disconnect(clipboardWatch);

    const QList<WindowMapWatch::Mapped> mapped = desktop.windows.mapped();
    for (qsizetype i = firstMapped; i < mapped.size(); ++i) {
        if (mapped[i].pid == pid && mapped[i].overrideRedirect) {
            outcome.pillShownMs = double(mapped[i].mappedNs - pressedNs) / 1e6;
            break;
        }
    }
    outcome.what = pasted ? QStringLiteral("pasted")
                   : velmora.arrivalOf(QStringLiteral("Transcription error"), firstLine)
                       ? QStringLiteral("error shown")
                   : started() ? QStringLiteral("recorded, nothing pasted")
                               : QStringLiteral("nothing recorded");
    condition.reset();
    return outcome;
}

struct Build {
    QString name;
    QString binary;
};

struct Launched {
    std::unique_ptr<VelmoraProcess> velmora;
    qint64 pid = 0; // velmora's own, also when a wrapper started it
    std::unique_ptr<WindowPingProbe> probe;
};

std::optional<Launched> launch(Desktop &desktop, const Build &build, const Scenario &scenario)
{
    SignedInService &service = *desktop.service;
    service.server.setReply(
        QStringLiteral("/v1/token"),
        ScriptedReply::json(200, QJsonObject{{"id_token", "eyJ.fresh-id-token-e2e.sig"},
                                             {"refresh_token", "rotated-refresh-e2e"},
                                             {"expires_in", scenario.staleToken ? "60" : "3600"}}));
    Launched launched;
    launched.velmora = std::make_unique<VelmoraProcess>(build.binary);
    VelmoraProcess &velmora = *launched.velmora;
    service.prepare(velmora);
    if (scenario.defaultGraphics)
        velmora.unsetEnv(QStringLiteral("QT_QUICK_BACKEND"));
    const int warmUps = service.server.count(QStringLiteral("/health"));
    if (!velmora.start())
        return std::nullopt;
    const qint64 pid = velmora.process().processId();
    EventLoopWait([&] { return desktop.windows.firstWindowOf(pid).has_value(); })
        .on(&desktop.windows, &WindowMapWatch::windowMapped)
        .wait(30000);
    const auto window = desktop.windows.firstWindowOf(pid);
    const auto failed = [&](const char *what) -> std::optional<Launched> {
        std::fprintf(stderr, "bench_gui_stall: %s\n%s\n", what, qPrintable(velmora.log()));
        return std::nullopt;
    };
    if (!window)
        return failed("no window was shown");
    if (!service.server.waitForRequests(QStringLiteral("/health"), warmUps + 1, 30000))
        return failed("no warm-up request came");
    launched.pid = window->pid;
    launched.probe = std::make_unique<WindowPingProbe>(window->window);
    // At rest: its GUI thread has answered within half a frame (8 ms) for a
    // whole second; on a machine too busy for that, measured all the same.
    if (!launched.probe->isConnected())
        return failed("no X connection for the probe");
    if (!EventLoopWait([&] { return launched.probe->quietForMs() >= 1000; })
             .on(launched.probe.get(), &WindowPingProbe::answered)
             .wait(60000))
        std::fprintf(stderr,
                     "bench_gui_stall: velmora did not come to rest within a minute (longest %.1f ms)\n",
                     launched.probe->longestAnswerMs());
    return launched;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    PrivateKeyring keyring; // before anything reaches the session bus
    if (!keyring.isRunning()) {
        std::fprintf(stderr, "bench_gui_stall: %s\n", qPrintable(keyring.error()));
        return 1;
    }
    Desktop desktop;
    desktop.keyring = &keyring;
    SignedInService service(reply);
    desktop.service = &service;
    QString error;
    QVector<float> speech =
        synthesizeSpeech(QStringLiteral("This is a test of the stall benchmark."), 16000, 0.2, &error);
    desktop.wav = desktop.dir.filePath(QStringLiteral("speech.wav"));
    if (speech.isEmpty() || !writeWav(desktop.wav, speech, 16000)) {
        std::fprintf(stderr, "bench_gui_stall: no speech: %s\n", qPrintable(error));
        return 1;
    }
    desktop.field.resize(600, 40);
    desktop.field.show();
    if (!desktop.keyboard.isOpen() || !desktop.windows.isConnected()) {
        std::fprintf(stderr, "bench_gui_stall: needs the test desktop (scripts/bench.sh)\n");
        return 1;
    }
    QList<Build> builds{{QStringLiteral("this build"), {}}};
    if (const QString before = qEnvironmentVariable("VELMORA_BENCH_BEFORE"); !before.isEmpty())
        builds.append({QStringLiteral("before"), before});
    const int runs = qEnvironmentVariableIsSet("VELMORA_BENCH_RUNS")
                         ? qEnvironmentVariableIntValue("VELMORA_BENCH_RUNS")
                         : 3;

    std::printf("Velmora's GUI thread: its longest stall during a dictation (press, 2 s of speech, release,\n"
                "paste, clipboard restore), real velmora and services on the test desktop; target <= 16 ms\n"
                "load: %s\n\n",
                qPrintable(DesktopWindows::run(QStringLiteral("uptime"), {})));
    std::printf("%-44s %-10s %11s %10s %13s  %s\n", "condition", "build", "longest ms", "median ms",
                "pill shown ms", "outcome");
    QList<double> floors;
    const QString only = qEnvironmentVariable("VELMORA_BENCH_ONLY");
    for (const Scenario &scenario : scenarios) {
        if (!QString::fromUtf8(scenario.name).contains(only))
            continue;
        for (const Build &build : builds) {
            QList<double> stalls, pillShown;
            QString outcome = QStringLiteral("-");
            for (int run = 0; run < runs; ++run) {
                auto launched = launch(desktop, build, scenario);
                if (!launched) {
                    std::fprintf(stderr, "bench_gui_stall: %s did not start and come to rest\n",
                                 qPrintable(build.name));
                    return 1;
                }
                WindowPingProbe &probe = *launched->probe;
                if (scenario.dictation == Scenario::Dictation::none) {
                    probe.reset();
                    runEventLoopFor(3000);
                    stalls.append(probe.longestAnswerMs());
                    floors.append(probe.medianAnswerMs());
                    continue;
                }
                if (scenario.dictation == Scenario::Dictation::later) {
                    const Outcome first = dictate(desktop, *launched->velmora, launched->pid, probe,
                                                  [](Desktop &) { return nothing; });
                    if (first.what != QStringLiteral("pasted")) {
                        std::fprintf(stderr, "bench_gui_stall: the first dictation was not pasted: %s\n%s\n",
                                     qPrintable(first.what), qPrintable(launched->velmora->log()));
                        return 1;
                    }
                }
                const Outcome measured =
                    dictate(desktop, *launched->velmora, launched->pid, probe, scenario.enter);
                stalls.append(measured.longestMs);
                if (measured.pillShownMs >= 0)
                    pillShown.append(measured.pillShownMs);
                outcome = measured.what;
            }
            std::sort(stalls.begin(), stalls.end());
            const QString shown =
                pillShown.isEmpty() ? QStringLiteral("-") : QString::number(median(pillShown), 'f', 1);
            std::printf("%-44s %-10s %11.1f %10.1f %13s  %s\n", scenario.name, qPrintable(build.name),
                        stalls.last(), median(stalls), qPrintable(shown), qPrintable(outcome));
            std::fflush(stdout);
        }
    }
    std::printf("\nThe probe's own floor: an idle velmora answers its pings in %.2f ms (median).\n"
                "Longest: the worst of %d runs; median: of the runs' longest stalls.\n",
                median(floors), runs);
    return 0;
}
