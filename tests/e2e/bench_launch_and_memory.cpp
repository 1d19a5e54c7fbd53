// What a desktop user notices after the dictation itself, measured with the
// real velmora executable on the test desktop, beside a minimal Qt Quick
// application (one window with one line of text) in the same run:
//  - from the start of the process to its first window being mapped (shown);
//  - the memory it holds at rest (signed in, every window closed);
//  - the memory that opening and closing the settings window adds, every
//    tenth of 100 cycles (velmora started again brings the window up, its
//    close button closes it, as a user does).
// Set VELMORA_BENCH_BEFORE to another build's velmora to measure it beside
// this one. Window stamps come from a thread with an X connection of its own
// (the map notification reaching it); idle means velmora's GUI thread has
// answered every X ping within 2 ms for a whole second.
#include "tests/e2e/signed_in_service.h"
#include "tests/e2e/velmora_process.h"
#include "tests/support/desktop_windows.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/process_memory.h"
#include "tests/support/timing.h"
#include "tests/support/window_map_watch.h"
#include "tests/support/window_ping_probe.h"

#include <QApplication>
#include <QProcess>

#include <cstdio>
#include <memory>

namespace {

constexpr int quietMs = 1000;

struct Figures {
    QString name;
    QString binary; // velmora's; empty for this build's
    QList<double> firstWindowMs;
    QList<ProcessMemory> idle;
    QList<std::pair<int, ProcessMemory>> cycles; // after n cycles
};

int fail(const QString &what, VelmoraProcess *velmora = nullptr)
{
    std::fprintf(stderr, "bench_launch_and_memory: %s\n", qPrintable(what));
    if (velmora)
        std::fprintf(stderr, "%s\n", qPrintable(velmora->log()));
    return 1;
}

std::optional<WindowMapWatch::Mapped> waitForFirstWindow(WindowMapWatch &watch, qint64 pid)
{
    EventLoopWait([&] { return watch.firstWindowOf(pid).has_value(); })
        .on(&watch, &WindowMapWatch::windowMapped)
        .wait(30000);
    return watch.firstWindowOf(pid);
}

bool waitForQuiet(WindowPingProbe &probe)
{
    probe.reset();
    return EventLoopWait([&] { return probe.quietForMs() >= quietMs; })
        .on(&probe, &WindowPingProbe::answered)
        .wait(60000);
}

// Median of each field.
ProcessMemory medianMemory(const QList<ProcessMemory> &all)
{
    QList<double> rss, anonymous, pss;
    for (const ProcessMemory &m : all) {
        rss.append(double(m.rss));
        anonymous.append(double(m.anonymous));
        pss.append(double(m.pss));
    }
    return {qint64(median(rss)), qint64(median(pss)), qint64(median(anonymous))};
}

bool measureMinimal(WindowMapWatch &watch, Figures &figures)
{
    QProcess minimal;
    const qint64 startNs = steadyNs();
    minimal.start(QStringLiteral(MINIMAL_QUICK_WINDOW), {});
    if (!minimal.waitForStarted())
        return false;
    const auto window = waitForFirstWindow(watch, minimal.processId());
    if (!window)
        return false;
    figures.firstWindowMs.append(double(window->mappedNs - startNs) / 1e6);
    WindowPingProbe probe(window->window);
    if (!probe.isConnected() || !waitForQuiet(probe))
        return false;
    if (const auto memory = ProcessMemory::of(minimal.processId()))
        figures.idle.append(*memory);
    minimal.terminate();
    return minimal.waitForFinished(10000);
}

struct Launched {
    std::unique_ptr<VelmoraProcess> velmora;
    WindowMapWatch::Mapped settings;
};

std::optional<Launched> launchVelmora(WindowMapWatch &watch, SignedInService &service, Figures &figures)
{
    Launched launched;
    launched.velmora = std::make_unique<VelmoraProcess>(figures.binary);
    VelmoraProcess &velmora = *launched.velmora;
    velmora.setSetting(QStringLiteral("selectedHotkey"), QStringLiteral("control"));
    velmora.setSetting(QStringLiteral("hasCompletedOnboarding"), QStringLiteral("true"));
    velmora.setSetting(QStringLiteral("autoLaunch"), QStringLiteral("false"));
    service.pointAtMe(velmora);
    const int warmUps = service.server.count(QStringLiteral("/health"));
    const qint64 startNs = steadyNs();
    if (!velmora.start())
        return std::nullopt;
    const auto window = waitForFirstWindow(watch, velmora.process().processId());
    if (!window)
        return std::nullopt;
    figures.firstWindowMs.append(double(window->mappedNs - startNs) / 1e6);
    launched.settings = *window;
    // Settled: signed in, its warm-up sent, and idle.
    if (!service.server.waitForRequests(QStringLiteral("/health"), warmUps + 1, 30000))
        return std::nullopt;
    return launched;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    WindowMapWatch watch;
    if (!watch.isConnected())
        return fail(QStringLiteral("needs the test desktop (scripts/bench.sh)"));
    const int runs = qEnvironmentVariableIsSet("VELMORA_BENCH_RUNS")
                         ? qEnvironmentVariableIntValue("VELMORA_BENCH_RUNS")
                         : 5;
    const int cycles = 100;
    const QString loadBefore = DesktopWindows::run(QStringLiteral("uptime"), {});

    Figures minimal{QStringLiteral("minimal Qt Quick"), {}, {}, {}, {}};
    QList<Figures> builds{{QStringLiteral("velmora, this build"), {}, {}, {}, {}}};
    if (const QString before = qEnvironmentVariable("VELMORA_BENCH_BEFORE"); !before.isEmpty())
        builds.append({QStringLiteral("velmora, before"), before, {}, {}, {}});

    SignedInService service(QStringLiteral("Benchmark text."));
    // Start and rest, the builds and the floor in turn under the same load.
    for (int run = 0; run < runs; ++run) {
        if (!measureMinimal(watch, minimal))
            return fail(QStringLiteral("the minimal Qt Quick window did not come up"));
        for (Figures &build : builds) {
            auto launched = launchVelmora(watch, service, build);
            if (!launched)
                return fail(QStringLiteral("%1 did not start signed in").arg(build.name));
            VelmoraProcess &velmora = *launched->velmora;
            const qint64 pid = launched->settings.pid; // velmora's own, also under a wrapper
            WindowPingProbe probe(launched->settings.window);
            if (!probe.isConnected() || !waitForQuiet(probe))
                return fail(QStringLiteral("%1 did not come to rest").arg(build.name), &velmora);
            // Every window closed, as the user leaves it after the start.
            watch.askToClose(launched->settings.window);
            const auto closed = [&] {
                for (const WindowMapWatch::Mapped &w : watch.existingWindowsOf(pid)) {
                    if (w.viewable && !w.overrideRedirect)
                        return false;
                }
                return true;
            };
            if (!EventLoopWait(closed).on(&watch, &WindowMapWatch::windowUnmapped).wait(10000) ||
                !waitForQuiet(probe))
                return fail(QStringLiteral("%1 did not close its window").arg(build.name), &velmora);
            if (const auto memory = ProcessMemory::of(pid))
                build.idle.append(*memory);

            if (run > 0)
                continue;
            // The settings window, opened and closed again and again.
            for (int cycle = 1; cycle <= cycles; ++cycle) {
                const int mappedBefore = int(watch.mapped().size());
                VelmoraProcess again(build.binary);
                service.pointAtMe(again);
                if (!again.start() || again.waitForExit(30000) != 0)
                    return fail(QStringLiteral("a second velmora did not hand over"), &again);
                std::optional<WindowMapWatch::Mapped> reopened;
                const auto opened = [&] {
                    const QList<WindowMapWatch::Mapped> all = watch.mapped();
                    for (qsizetype i = mappedBefore; i < all.size(); ++i) {
                        if (all[i].pid == pid && !all[i].overrideRedirect)
                            reopened = all[i];
                    }
                    return reopened.has_value();
                };
                if (!EventLoopWait(opened).on(&watch, &WindowMapWatch::windowMapped).wait(30000))
                    return fail(QStringLiteral("the settings window did not open again"), &velmora);
                watch.askToClose(reopened->window);
                if (!EventLoopWait(closed).on(&watch, &WindowMapWatch::windowUnmapped).wait(10000))
                    return fail(QStringLiteral("the settings window did not close"), &velmora);
                if (cycle % 10 == 0) {
                    WindowPingProbe rest(reopened->window);
                    if (!rest.isConnected() || !waitForQuiet(rest))
                        return fail(QStringLiteral("velmora did not come to rest"), &velmora);
                    if (const auto memory = ProcessMemory::of(pid))
                        build.cycles.append({cycle, *memory});
                }
            }
        }
    }

    std::printf("Start and memory, real executables on the test desktop, median of %d runs\n"
                "load before: %s\n      after: %s\n\n",
                runs, qPrintable(loadBefore), qPrintable(DesktopWindows::run(QStringLiteral("uptime"), {})));
    std::printf("%-24s %14s %10s %12s %12s\n", "", "first window", "RSS MB", "anonymous MB", "file MB");
    QList<Figures> all{minimal};
    all.append(builds);
    for (const Figures &f : all) {
        const ProcessMemory m = medianMemory(f.idle);
        std::printf("%-24s %11.0f ms %10.1f %12.1f %12.1f\n", qPrintable(f.name), median(f.firstWindowMs),
                    double(m.rss) / 1024, double(m.anonymous) / 1024, double(m.fileBacked()) / 1024);
    }
    std::printf("\nFirst window: from the process's start to its first window mapped (velmora: the settings\n"
                "window of a signed-in user). Memory at rest: idle a whole second, every window closed.\n");
    for (const Figures &f : builds) {
        std::printf("\n%s, settings window opened and closed: anonymous MB (RSS MB) after n cycles\n",
                    qPrintable(f.name));
        const ProcessMemory rest = f.idle.isEmpty() ? ProcessMemory{} : f.idle.first();
        std::printf("  0: %.1f (%.1f)", double(rest.anonymous) / 1024, double(rest.rss) / 1024);
        for (const auto &[n, m] : f.cycles)
            std::printf("  %d: %.1f (%.1f)", n, double(m.anonymous) / 1024, double(m.rss) / 1024);
        std::printf("\n");
    }
    return 0;
}
