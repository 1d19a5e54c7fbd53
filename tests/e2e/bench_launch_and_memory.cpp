// What a desktop user notices after the dictation itself, measured with the
// real velmora executable on the test desktop, beside a minimal Qt Quick
// application (one window with one line of text) in the same run:
//  - from the start of the process to its first window being mapped (shown);
//  - the memory it holds at rest (signed in, every window closed);
//  - the memory that opening and closing the settings window adds, every
//    tenth of 100 cycles (velmora started again brings the window up, its
//    close button closes it, as a user does).
// Each with the software backend the tests use and with Qt Quick's default
// graphics (OpenGL, through Mesa here), which users get;
// VELMORA_BENCH_GRAPHICS=software or =default measures with one only. Set
// VELMORA_BENCH_MAPS to a folder to keep velmora's memory map at every tenth cycle. Set
// VELMORA_BENCH_BEFORE to another build's velmora to measure it beside this
// one, VELMORA_BENCH_RUNS for the number of starts (5). Window stamps come from a thread with an X connection
// of its own (the map notification reaching it); at rest means the process has used no CPU time for a whole
// second.
#include "tests/e2e/signed_in_service.h"
#include "tests/e2e/velmora_process.h"
#include "tests/support/desktop_windows.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/process_memory.h"
#include "tests/support/timing.h"
#include "tests/support/window_map_watch.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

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

// At rest: the process has used no CPU time for a whole second (read every
// 50 ms); on a machine too busy for that, after a minute all the same.
void waitForRest(qint64 pid)
{
    QElapsedTimer sinceChange;
    sinceChange.start();
    qint64 ticks = ProcessMemory::cpuTicks(pid);
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        if (const qint64 now = ProcessMemory::cpuTicks(pid); now != ticks) {
            ticks = now;
            sinceChange.restart();
        }
    });
    sample.start(50);
    if (!EventLoopWait([&] { return sinceChange.elapsed() >= quietMs; })
             .on(&sample, &QTimer::timeout)
             .wait(60000))
        std::fprintf(stderr, "bench_launch_and_memory: pid %lld not at rest within a minute\n",
                     qlonglong(pid));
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

// The graphics the processes draw with: the software backend the tests use,
// or Qt Quick's default (OpenGL, through Mesa here), which users get.
struct Graphics {
    const char *name;
    bool isDefault;
};

bool measureMinimal(WindowMapWatch &watch, const Graphics &graphics, Figures &figures)
{
    QProcess minimal;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (graphics.isDefault)
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    minimal.setProcessEnvironment(env);
    const qint64 startNs = steadyNs();
    minimal.start(QStringLiteral(MINIMAL_QUICK_WINDOW), {});
    if (!minimal.waitForStarted())
        return false;
    const auto window = waitForFirstWindow(watch, minimal.processId());
    if (!window)
        return false;
    figures.firstWindowMs.append(double(window->mappedNs - startNs) / 1e6);
    waitForRest(minimal.processId());
    if (const auto memory = ProcessMemory::of(minimal.processId()))
        figures.idle.append(*memory);
    minimal.terminate();
    return minimal.waitForFinished(10000);
}

struct Launched {
    std::unique_ptr<VelmoraProcess> velmora;
    WindowMapWatch::Mapped settings;
};

std::optional<Launched> launchVelmora(WindowMapWatch &watch, SignedInService &service,
                                      const Graphics &graphics, Figures &figures)
{
    Launched launched;
    launched.velmora = std::make_unique<VelmoraProcess>(figures.binary);
    VelmoraProcess &velmora = *launched.velmora;
    service.prepare(velmora);
    if (graphics.isDefault)
        velmora.unsetEnv(QStringLiteral("QT_QUICK_BACKEND"));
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

// With VELMORA_BENCH_MAPS set to a folder, the process's memory map
// (/proc/<pid>/smaps) is copied there under name, to tell what a step is.
void keepMemoryMap(qint64 pid, const QString &name)
{
    const QString folder = qEnvironmentVariable("VELMORA_BENCH_MAPS");
    if (folder.isEmpty())
        return;
    // Read, not copied: its size reads as 0.
    QFile map(QStringLiteral("/proc/%1/smaps").arg(pid));
    QFile kept(QDir(folder).filePath(name + QStringLiteral(".txt")));
    if (map.open(QIODevice::ReadOnly) && kept.open(QIODevice::WriteOnly))
        kept.write(map.readAll());
}

} // namespace

// Start and rest, the builds and the floor in turn under the same load.
int measure(WindowMapWatch &watch, SignedInService &service, const Graphics &graphics, int runs, int cycles)
{
    const QString loadBefore = DesktopWindows::run(QStringLiteral("uptime"), {});
    Figures minimal{QStringLiteral("minimal Qt Quick"), {}, {}, {}, {}};
    QList<Figures> builds{{QStringLiteral("velmora, this build"), {}, {}, {}, {}}};
    if (const QString before = qEnvironmentVariable("VELMORA_BENCH_BEFORE"); !before.isEmpty())
        builds.append({QStringLiteral("velmora, before"), before, {}, {}, {}});

    // Start and rest, the builds and the floor in turn under the same load.
    for (int run = 0; run < runs; ++run) {
        if (!measureMinimal(watch, graphics, minimal))
            return fail(QStringLiteral("the minimal Qt Quick window did not come up"));
        for (Figures &build : builds) {
            auto launched = launchVelmora(watch, service, graphics, build);
            if (!launched)
                return fail(QStringLiteral("%1 did not start signed in").arg(build.name));
            VelmoraProcess &velmora = *launched->velmora;
            const qint64 pid = launched->settings.pid; // velmora's own, also under a wrapper
            waitForRest(pid);
            // Every window closed, as the user leaves it after the start.
            watch.askToClose(launched->settings.window);
            const auto closed = [&] {
                for (const WindowMapWatch::Mapped &w : watch.existingWindowsOf(pid)) {
                    if (w.viewable && !w.overrideRedirect)
                        return false;
                }
                return true;
            };
            if (!EventLoopWait(closed).on(&watch, &WindowMapWatch::windowUnmapped).wait(10000))
                return fail(QStringLiteral("%1 did not close its window").arg(build.name), &velmora);
            waitForRest(pid);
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
                    waitForRest(pid);
                    if (const auto memory = ProcessMemory::of(pid))
                        build.cycles.append({cycle, *memory});
                    keepMemoryMap(pid, QStringLiteral("%1-%2-%3").arg(build.name, graphics.name).arg(cycle));
                }
            }
        }
    }

    std::printf("%s graphics, median of %d runs; load before: %s\n      after: %s\n\n", graphics.name, runs,
                qPrintable(loadBefore), qPrintable(DesktopWindows::run(QStringLiteral("uptime"), {})));
    std::printf("%-24s %14s %10s %12s %12s\n", "", "first window", "RSS MB", "anonymous MB", "file MB");
    QList<Figures> all{minimal};
    all.append(builds);
    for (const Figures &f : all) {
        const ProcessMemory m = medianMemory(f.idle);
        std::printf("%-24s %11.0f ms %10.1f %12.1f %12.1f\n", qPrintable(f.name), median(f.firstWindowMs),
                    double(m.rss) / 1024, double(m.anonymous) / 1024, double(m.fileBacked()) / 1024);
    }
    for (const Figures &f : builds) {
        std::printf("\n%s, settings window opened and closed: anonymous MB (RSS MB) after n cycles\n",
                    qPrintable(f.name));
        const ProcessMemory rest = f.idle.isEmpty() ? ProcessMemory{} : f.idle.first();
        std::printf("  0: %.1f (%.1f)", double(rest.anonymous) / 1024, double(rest.rss) / 1024);
        for (const auto &[n, m] : f.cycles)
            std::printf("  %d: %.1f (%.1f)", n, double(m.anonymous) / 1024, double(m.rss) / 1024);
        std::printf("\n");
    }
    std::printf("\n");
    return 0;
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    WindowMapWatch watch;
    if (!watch.isConnected())
        return fail(QStringLiteral("needs the test desktop (scripts/bench.sh)"));
    const int runs = qEnvironmentVariableIsSet("VELMORA_BENCH_RUNS")
                         ? qEnvironmentVariableIntValue("VELMORA_BENCH_RUNS")
                         : 5;
    SignedInService service(QStringLiteral("Benchmark text."));
    std::printf("Start and memory, real executables on the test desktop.\n"
                "First window: from the process's start to its first window mapped (velmora: the settings\n"
                "window of a signed-in user). Memory at rest: no CPU time used for a whole second, every\n"
                "window closed.\n\n");
    // VELMORA_BENCH_GRAPHICS=software or =default measures with that one only.
    const QString only = qEnvironmentVariable("VELMORA_BENCH_GRAPHICS");
    for (const Graphics &graphics : {Graphics{"software", false}, Graphics{"default (OpenGL)", true}}) {
        if (!only.isEmpty() && only != QLatin1String(graphics.isDefault ? "default" : "software"))
            continue;
        if (const int failed = measure(watch, service, graphics, runs, 100))
            return failed;
        std::fflush(stdout);
    }
    return 0;
}
