// What the user waits for in whole dictations of 5 s of speech with the real
// velmora executable on the test desktop: from the hotkey press until the
// sound server captures for Velmora (its record stream exists), and from the
// release until the upload is complete at the service and until the text is
// in a real text field of this process. Beside them, in the same run: the
// sound server's own floor (a record stream opened on a connection that is
// already open) and a bare libopus encode of the same audio.
#include "tests/e2e/signed_in_service.h"
#include "tests/e2e/velmora_process.h"
#include "tests/support/bare_opus_encode.h"
#include "tests/support/desktop_windows.h"
#include "tests/support/sound_server_watch.h"
#include "tests/support/speech_synthesis.h"
#include "tests/support/timing.h"
#include "tests/support/xtest_keyboard.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

int fail(const char *what, VelmoraProcess *velmora = nullptr)
{
    std::fprintf(stderr, "bench_dictation_waits: %s\n", what);
    if (velmora)
        std::fprintf(stderr, "%s\n", qPrintable(velmora->log()));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QString error;
    QVector<float> speech = synthesizeSpeech(QString::fromLatin1(dictationPassage), 16000, 0.2, &error);
    if (speech.size() < 5 * 16000)
        return fail(qPrintable(error));
    speech.resize(5 * 16000);
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    if (!writeWav(wav, speech, 16000))
        return fail("cannot write the speech");

    const QString reply = QStringLiteral("Benchmark text.");
    SignedInService service(reply);
    VelmoraProcess velmora;
    velmora.setSetting(QStringLiteral("selectedHotkey"), QStringLiteral("control"));
    velmora.setSetting(QStringLiteral("hasCompletedOnboarding"), QStringLiteral("true"));
    velmora.setSetting(QStringLiteral("autoLaunch"), QStringLiteral("false"));
    service.pointAtMe(velmora);
    if (!velmora.start() || !velmora.waitForLog(QStringLiteral("Engine started")) ||
        !service.server.waitForRequests(QStringLiteral("/v1/token"), 1, 10000))
        return fail("velmora did not start signed in", &velmora);
    // Signed in and onboarded, it opens its settings window first; the field takes the focus after it.
    if (DesktopWindows::waitFor(QStringLiteral("Velmora Settings")).isEmpty())
        return fail("velmora did not open its settings window", &velmora);

    QLineEdit field;
    field.resize(600, 40);
    field.show();
    SoundServerWatch watch;
    XTestKeyboard keyboard;
    if (!watch.isConnected() || !keyboard.isOpen() || !QTest::qWaitForWindowExposed(&field))
        return fail("needs the test desktop (scripts/bench.sh)");

    QList<double> pressToCapture, floorCreated, floorFirstFragment, releaseToUpload, releaseToText, bare;
    const int runs = 5;
    for (int run = 0; run < runs; ++run) {
        field.clear();
        // Velmora's window took the focus with a later timestamp than this
        // process has seen, so the server would ignore Qt's own request.
        DesktopWindows::xdotool({QStringLiteral("windowfocus"), QString::number(field.winId())});
        field.activateWindow();
        field.setFocus();
        if (!QTest::qWaitForWindowActive(&field))
            return fail("the text field did not get the focus");
        qint64 textNs = 0;
        const QMetaObject::Connection c = QObject::connect(&field, &QLineEdit::textChanged, [&] {
            if (textNs == 0 && field.text() == reply)
                textNs = steadyNs();
        });
        const int outputs = watch.outputCount();
        const int uploads = service.server.count(SignedInService::transcribePath);

        const qint64 pressedNs = steadyNs();
        keyboard.setKeyDown(QStringLiteral("Control_L"), true);
        if (!watch.waitForOutputs(outputs, 10000))
            return fail("no recording after the press", &velmora);
        pressToCapture.append(double(watch.outputCreatedNs(outputs) - pressedNs) / 1e6);

        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=50"), wav});
        if (!QTest::qWaitFor([&] { return player.state() == QProcess::NotRunning; }, 20000))
            return fail("paplay did not finish");
        QTest::qWait(300); // the tail of the playback reaches the microphone

        const qint64 releasedNs = steadyNs();
        keyboard.setKeyDown(QStringLiteral("Control_L"), false);
        if (!QTest::qWaitFor([&] { return textNs != 0; }, 20000))
            return fail("the text did not arrive", &velmora);
        QObject::disconnect(c);
        const QList<RecordedRequest> sent = service.server.requests(SignedInService::transcribePath);
        if (sent.size() <= uploads)
            return fail("nothing was uploaded");
        releaseToUpload.append(double(sent[uploads].completeNs - releasedNs) / 1e6);
        releaseToText.append(double(textNs - releasedNs) / 1e6);

        // The floors, under the same load as this run.
        if (const auto floor = watch.measureBareRecording()) {
            floorCreated.append(floor->createdMs);
            floorFirstFragment.append(floor->firstFragmentMs);
        }
        bare.append(bareOpusEncodeMs(speech));
        QTest::qWait(1200); // the clipboard restore after the paste
    }

    std::printf("Whole dictations of 5 s of speech, real velmora on the test desktop (median of %d)\n\n",
                runs);
    std::printf("  press -> sound server captures for Velmora       %8.1f ms\n", median(pressToCapture));
    std::printf(
        "    floor: record stream on an open connection     %8.1f ms (first 1024-frame fragment %.1f ms)\n",
        median(floorCreated), median(floorFirstFragment));
    std::printf("  release -> upload complete at the service        %8.1f ms\n", median(releaseToUpload));
    std::printf("  release -> text in the text field                %8.1f ms\n", median(releaseToText));
    std::printf("    bare libopus encode of the same 5 s            %8.1f ms\n", median(bare));
    return 0;
}
