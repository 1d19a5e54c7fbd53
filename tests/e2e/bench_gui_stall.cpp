// The GUI thread's longest stall during a whole dictation, by the condition
// the desktop is in: the engine is built from the system's own services as
// the application builds it (X keyboard, sound server, clipboard, keyring),
// speech plays into the microphone, the transcript is pasted into a real text
// field of this process and the maker's service is a stand-in on 127.0.0.1.
// The keyring is a gnome-keyring of the benchmark's own, so that one row can
// lock it.
// Target: no stall over 16 ms (one frame) in any row. A row is one condition;
// add one to the table for every fault of the desktop the GUI must ride out.
#include "account/firebase_auth_manager.h"
#include "app/engine_factory.h"
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "tests/e2e/signed_in_service.h"
#include "tests/support/clipboard_owner_process.h"
#include "tests/support/gui_stall_probe.h"
#include "tests/support/private_keyring.h"
#include "tests/support/sound_server.h"
#include "tests/support/speech_synthesis.h"
#include "tests/support/xtest_keyboard.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QString reply = QStringLiteral("Stall benchmark text.");

// What a row can reach to put the desktop into its condition.
struct Desktop {
    QTemporaryDir dir;
    PrivateKeyring *keyring = nullptr;
    FirebaseAuthManager *session = nullptr;
    VelmoraEngine *engine = nullptr;
};

struct Scenario {
    const char *name;
    // Puts the desktop into the condition; what it returns undoes it when released.
    std::function<std::shared_ptr<void>(Desktop &)> enter;
    bool dictate = true;
};

QByteArray noise(qsizetype bytes)
{
    QByteArray out(bytes, Qt::Uninitialized);
    QRandomGenerator generator(11);
    generator.fillRange(reinterpret_cast<quint32 *>(out.data()), bytes / 4);
    return out;
}

const QList<Scenario> scenarios = {
    {"no dictation (the machine's own floor)", [](Desktop &) { return std::shared_ptr<void>(); }, false},
    {"healthy sound server", [](Desktop &) { return std::shared_ptr<void>(); }},
    {"stalled sound server (SIGSTOP)",
     [](Desktop &) { return std::static_pointer_cast<void>(std::make_shared<SoundServerFreeze>()); }},
    // The dictation's token is due for a refresh, which reads and saves the
    // keyring; the user dismisses its unlock prompt after a second.
    {"locked keyring, prompt dismissed after 1 s",
     [](Desktop &desktop) {
         desktop.session->invalidateCachedToken();
         desktop.keyring->dismissPromptsAfter(1s);
         if (!desktop.keyring->lock())
             return std::shared_ptr<void>();
         return std::shared_ptr<void>(nullptr, [&desktop](void *) {
             desktop.keyring->unlock();
             desktop.keyring->dismissPromptsAfter(0ms);
         });
     }},
    {"30 MB clipboard of another client",
     [](Desktop &) {
         auto owner = std::make_shared<ClipboardOwnerProcess>(QStringLiteral(CLIPBOARD_OWNER));
         const bool ok = owner->start({{QStringLiteral("text/plain"), "what the user had copied"},
                                       {QStringLiteral("image/png"), noise(30 << 20)}});
         return ok ? std::static_pointer_cast<void>(owner) : nullptr;
     }},
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    PrivateKeyring keyring; // before anything reaches the session bus
    if (!keyring.isRunning()) {
        std::fprintf(stderr, "bench_gui_stall: %s\n", qPrintable(keyring.error()));
        return 1;
    }
    Desktop desktop;
    desktop.keyring = &keyring;
    SignedInService service(reply);
    service.pointThisProcessAtMe();
    QString error;
    const QVector<float> speech =
        synthesizeSpeech(QStringLiteral("This is a test of the stall benchmark."), 16000, 0.2, &error);
    const QString wav = desktop.dir.filePath(QStringLiteral("speech.wav"));
    if (speech.isEmpty() || !writeWav(wav, speech, 16000)) {
        std::fprintf(stderr, "bench_gui_stall: no speech: %s\n", qPrintable(error));
        return 1;
    }

    AppSettings settings(
        std::make_unique<QSettings>(desktop.dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat));
    settings.setHasCompletedOnboarding(true);
    settings.setSelectedHotkey(HotkeyOption::controlKey);
    desktop.session = FirebaseAuthManager::shared();
    std::unique_ptr<VelmoraEngine> engine = EngineFactory::createSystemEngine(&settings, desktop.session);
    desktop.engine = engine.get();
    XTestKeyboard keyboard;
    QLineEdit field;
    field.resize(600, 40);
    field.show();
    if (!keyboard.isOpen() || !QTest::qWaitForWindowExposed(&field) ||
        !QTest::qWaitFor([&] { return engine->isStartupFinished(); }, 10000) ||
        !desktop.session->isLoggedIn()) {
        std::fprintf(stderr, "bench_gui_stall: needs the test desktop (scripts/bench.sh)\n");
        return 1;
    }

    std::printf("GUI thread's longest stall during a dictation (press, 2 s of speech, release, paste,\n"
                "clipboard restore), real services on the test desktop; target <= 16 ms\n\n");
    std::printf("%-42s %14s %14s  %s\n", "condition", "longest ms", "median ms", "outcome");
    GuiStallProbe probe;
    const int runs = 3;
    for (const Scenario &scenario : scenarios) {
        QList<double> stalls;
        QString outcome;
        for (int run = 0; run < runs; ++run) {
            field.clear();
            field.activateWindow();
            field.setFocus();
            if (!QTest::qWaitForWindowActive(&field))
                return 1;
            std::shared_ptr<void> condition = scenario.enter(desktop);
            bool transcribing = false;
            const QMetaObject::Connection c =
                QObject::connect(engine.get(), &VelmoraEngine::stateChanged,
                                 [&] { transcribing = transcribing || engine->state().isTranscribing(); });
            probe.start();
            if (scenario.dictate) {
                keyboard.setKeyDown(QStringLiteral("Control_L"), true);
                (void)QTest::qWaitFor([&] { return engine->state().isRecording(); }, 10000);
                QProcess player;
                player.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=50"), wav});
                if (!QTest::qWaitFor([&] { return player.state() == QProcess::NotRunning; }, 8000))
                    player.kill();
                QTest::qWait(300);
                keyboard.setKeyDown(QStringLiteral("Control_L"), false);
                (void)QTest::qWaitFor([&] { return !engine->state().isRecording(); }, 10000);
                (void)QTest::qWaitFor([&] { return !engine->state().isTranscribing(); }, 20000);
                // The restore of the user's clipboard belongs to the dictation.
                QTest::qWait(int(TextInjector::restoreDelay.count()) + 300);
            } else {
                QTest::qWait(3000);
            }
            probe.stop();
            QObject::disconnect(c);
            stalls.append(probe.longestStallMs());
            outcome = !scenario.dictate       ? QStringLiteral("-")
                      : field.text() == reply ? QStringLiteral("pasted")
                      : transcribing          ? QStringLiteral("transcribed, not pasted")
                                              : QStringLiteral("nothing recorded");
            condition.reset();
            QTest::qWait(500);
        }
        std::sort(stalls.begin(), stalls.end());
        std::printf("%-42s %14.1f %14.1f  %s\n", scenario.name, stalls.last(), stalls[stalls.size() / 2],
                    qPrintable(outcome));
    }
    return 0;
}
