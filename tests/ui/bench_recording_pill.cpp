// How fast the recording pill appears: from the engine's state change to the
// panel's first frame, next to the drawing of one frame of the pill once it is
// up (the floor a showing can reach), and the cost of one waveform update. The
// first showing of a process is measured on its own: with the panel made
// beforehand (prepare(), as the application does at launch) and without. Measured
// with Qt Quick's default graphics backend, the one users get (OpenGL; Xvfb
// provides GLX through Mesa), and with the software backend the tests use; each
// in a process of its own, since a process keeps the backend it started with
// and makes its first window once. Every wait runs the event loop and wakes
// for the frame it waits for.
#include "engine/engine_state.h"
#include "tests/support/fake_audio_recorder.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_engine.h"
#include "ui/pill/recording_indicator_window_controller.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

struct Figures {
    QList<double> ms;
    void print(const char *what)
    {
        std::sort(ms.begin(), ms.end());
        std::printf("  %-46s median %7.3f ms  p90 %7.3f ms  max %7.3f ms  (n=%lld)\n", what,
                    ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.last(), static_cast<long long>(ms.size()));
    }
};

const char *graphicsApiName(QSGRendererInterface::GraphicsApi api)
{
    switch (api) {
    case QSGRendererInterface::Software:
        return "software";
    case QSGRendererInterface::OpenGL:
        return "OpenGL";
    default:
        return "other";
    }
}

// The first time a window's signal is emitted, in nanoseconds on timer, from
// whichever thread emits it (frameSwapped comes from the render thread).
class FirstEmission
{
public:
    template <typename Signal>
    FirstEmission(QQuickWindow *window, Signal signal, const QElapsedTimer &timer,
                  const FirstEmission *after = nullptr)
        : m_connection(QObject::connect(
              window, signal, window,
              [this, &timer, after] {
                  qint64 none = -1;
                  if (!after || after->seen())
                      m_at.compare_exchange_strong(none, timer.nsecsElapsed());
              },
              Qt::DirectConnection))
    {
    }
    ~FirstEmission() { QObject::disconnect(m_connection); }

    bool seen() const { return m_at.load() >= 0; }
    template <typename Signal> bool wait(QQuickWindow *window, Signal signal) const
    {
        // The emission wakes this thread through a queued connection of the wait's own.
        return EventLoopWait([this] { return seen(); }).on(window, signal).wait(5000);
    }
    double ms() const { return m_at.load() / 1e6; }

private:
    std::atomic<qint64> m_at{-1};
    QMetaObject::Connection m_connection;
};

// Milliseconds from timer's start to the next frame the panel hands to the
// window system; -1 if none.
double untilNextFrame(QQuickWindow *panel, const QElapsedTimer &timer)
{
    const FirstEmission swapped(panel, &QQuickWindow::frameSwapped, timer);
    return swapped.wait(panel, &QQuickWindow::frameSwapped) ? swapped.ms() : -1;
}

// Milliseconds one frame of the panel takes from the start of its scene
// graph's synchronisation to its swap, while the pill animates; -1 if none.
double oneFrame(QQuickWindow *panel)
{
    QElapsedTimer timer;
    timer.start();
    const FirstEmission started(panel, &QQuickWindow::beforeSynchronizing, timer);
    const FirstEmission swapped(panel, &QQuickWindow::frameSwapped, timer, &started);
    return swapped.wait(panel, &QQuickWindow::frameSwapped) ? swapped.ms() - started.ms() : -1;
}

int measure(bool prepared)
{
    QQmlEngine qml;
    FakeEngine engine;
    FakeAudioRecorder recorder;
    RecordingIndicatorWindowController controller(&qml, &engine, &recorder);
    controller.followEngineState();
    QSignalSpy hidden(&controller, &RecordingIndicatorWindowController::panelHidden);

    double prepareCall = -1, prepareDone = -1;
    if (prepared) {
        QElapsedTimer timer;
        timer.start();
        controller.prepare();
        prepareCall = timer.nsecsElapsed() / 1e6;
        if (!EventLoopWait([&] { return controller.isPrepared(); })
                 .on(&controller, &RecordingIndicatorWindowController::panelPrepared)
                 .wait(10000))
            qFatal("the panel was not prepared");
        prepareDone = timer.nsecsElapsed() / 1e6;
    }

    Figures showCall, firstFrame, nextFrame, barUpdate;
    double firstShowCall = -1, firstShowFrame = -1;
    const char *api = "none";
    for (int run = 0; run < 41; ++run) {
        QElapsedTimer timer;
        timer.start();
        engine.setState(EngineState::recording);
        const double called = timer.nsecsElapsed() / 1e6;
        QQuickWindow *panel = controller.window();
        if (!panel)
            qFatal("no panel was shown");
        const double first = untilNextFrame(panel, timer);
        if (first < 0)
            qFatal("the panel drew no frame");
        api = graphicsApiName(panel->rendererInterface()->graphicsApi());
        if (run == 0) {
            firstShowCall = called;
            firstShowFrame = first;
        } else {
            showCall.ms.append(called);
            firstFrame.ms.append(first);
        }

        const double next = oneFrame(panel);
        if (next < 0)
            qFatal("the shown panel drew no further frame");
        nextFrame.ms.append(next);

        auto *waveform = panel->findChild<QQuickItem *>(QStringLiteral("waveform"));
        for (int i = 0; i < 100; ++i) {
            timer.restart();
            if (!QMetaObject::invokeMethod(waveform, "updateBarHeights",
                                           Q_ARG(QVariant, 0.05 + 0.01 * (i % 20))))
                qFatal("no waveform to update");
            barUpdate.ms.append(timer.nsecsElapsed() / 1e6);
        }

        engine.setState(EngineState());
        if (!hidden.wait(2000))
            qFatal("the panel did not hide");
    }
    std::printf("recording pill, %s backend (QT_QUICK_BACKEND=%s, platform %s), panel %s\n", api,
                qgetenv("QT_QUICK_BACKEND").constData(), qPrintable(QGuiApplication::platformName()),
                prepared ? "prepared beforehand" : "made at the first showing");
    if (prepared)
        std::printf("  %-46s %7.3f ms, prepared after %.3f ms\n", "prepare() returned after", prepareCall,
                    prepareDone);
    std::printf("  %-46s %7.3f ms\n", "first showing: state change -> show() returned", firstShowCall);
    std::printf("  %-46s %7.3f ms\n", "first showing: state change -> first frame", firstShowFrame);
    showCall.print("state change -> show() returned");
    firstFrame.print("state change -> first frame of the panel");
    nextFrame.print("one frame of the shown pill, sync -> swap");
    barUpdate.print("updateBarHeights, 24 bars");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet("VELMORA_BENCH_BACKEND_RUN")) {
        QGuiApplication app(argc, argv);
        return measure(qEnvironmentVariableIntValue("VELMORA_BENCH_PREPARED") == 1);
    }
    QCoreApplication app(argc, argv);
    // Default first: the backend users get.
    for (const char *backend : {"", "software"}) {
        for (const bool prepared : {false, true}) {
            QProcess run;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VELMORA_BENCH_BACKEND_RUN"), QStringLiteral("1"));
            env.insert(QStringLiteral("VELMORA_BENCH_PREPARED"),
                       prepared ? QStringLiteral("1") : QStringLiteral("0"));
            if (*backend)
                env.insert(QStringLiteral("QT_QUICK_BACKEND"), QLatin1String(backend));
            else
                env.remove(QStringLiteral("QT_QUICK_BACKEND"));
            run.setProcessEnvironment(env);
            run.setProcessChannelMode(QProcess::ForwardedChannels);
            run.start(QCoreApplication::applicationFilePath(), {});
            if (!run.waitForFinished(-1) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
                std::fprintf(stderr, "the %s backend run failed\n", *backend ? backend : "default");
                return 1;
            }
        }
    }
    return 0;
}
