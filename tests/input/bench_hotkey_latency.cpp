// Time from a key event reaching the X server to HotkeyManager::isHotkeyHeld
// changing, over many presses and releases of the hotkey (Control). Run inside
// the test desktop (scripts/bench.sh).
#include "engine/app_settings.h"
#include "engine/hotkey_manager.h"
#include "tests/support/xtest_keyboard.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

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

    constexpr int transitions = 400;
    std::vector<double> micros;
    micros.reserve(transitions);
    QEventLoop loop;
    QObject::connect(&manager, &HotkeyManager::isHotkeyHeldChanged, &loop, &QEventLoop::quit);
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    for (int i = 0; i < transitions; ++i) {
        const bool down = i % 2 == 0;
        clock.start();
        keyboard.setKeyDown(QStringLiteral("Control_L"), down);
        timeout.start(2000);
        loop.exec();
        const qint64 nanos = clock.nsecsElapsed();
        if (manager.isHotkeyHeld() != down) {
            std::fprintf(stderr, "bench_hotkey_latency: no change after transition %d\n", i);
            return 1;
        }
        micros.push_back(double(nanos) / 1000.0);
    }

    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[std::size_t(q * double(micros.size() - 1))]; };
    std::printf(
        "hotkey latency, key event on the X server -> isHotkeyHeld changed (%d presses and releases)\n",
        transitions);
    std::printf("  median %.0f us   p90 %.0f us   p99 %.0f us   max %.0f us\n", at(0.5), at(0.9), at(0.99),
                micros.back());
    return 0;
}
