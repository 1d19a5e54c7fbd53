// How fast the recording pill appears: from the engine's state change to the
// panel's first frame, and the cost of one waveform update.
#include "engine/engine_state.h"
#include "tests/support/fake_audio_recorder.h"
#include "tests/support/fake_engine.h"
#include "ui/recording_indicator_window_controller.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

struct Figures {
    QList<double> ms;
    void print(const char *what)
    {
        std::sort(ms.begin(), ms.end());
        std::printf("%-48s median %7.3f ms  p90 %7.3f ms  max %7.3f ms  (n=%lld)\n", what, ms[ms.size() / 2],
                    ms[ms.size() * 9 / 10], ms.last(), static_cast<long long>(ms.size()));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQmlEngine qml;
    FakeEngine engine;
    FakeAudioRecorder recorder;
    RecordingIndicatorWindowController controller(&qml, &engine, &recorder);
    controller.followEngineState();
    QSignalSpy hidden(&controller, &RecordingIndicatorWindowController::panelHidden);

    Figures showCall, firstFrame, barUpdate;
    for (int run = 0; run < 41; ++run) {
        QElapsedTimer timer;
        timer.start();
        engine.setState(EngineState::recording);
        const double called = timer.nsecsElapsed() / 1e6;
        QQuickWindow *panel = controller.window();
        QSignalSpy swapped(panel, &QQuickWindow::frameSwapped);
        if (!swapped.wait(2000))
            qFatal("the panel drew no frame");
        if (run > 0) { // the first run also compiles the view
            showCall.ms.append(called);
            firstFrame.ms.append(timer.nsecsElapsed() / 1e6);
        }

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
    std::printf("recording pill (QT_QUICK_BACKEND=%s, platform %s)\n",
                qgetenv("QT_QUICK_BACKEND").constData(), qPrintable(QGuiApplication::platformName()));
    showCall.print("state change -> show() returned");
    firstFrame.print("state change -> first frame of the panel");
    barUpdate.print("updateBarHeights, 24 bars");
    return 0;
}
