// Prints how long a dictation takes from the hotkey's release to the first
// byte of its upload reaching the service, for 5, 10 and 60 s recordings of
// speech, next to a bare libopus encode of the same audio. The engine and the
// cloud transcriber are real; the microphone and keyboard are fakes; the
// service is the test server on 127.0.0.1 in this process. Every wait runs
// the event loop and wakes for the engine's or the service's news, so the
// service answers and stamps on time; the bare encode uses Velmora's
// encoder settings (its complexity included).
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/codec/libopus_converter_factory.h"
#include "platform/net/http_client.h"
#include "tests/support/bare_opus_encode.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_audio_backend.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/fake_input_access.h"
#include "tests/support/fake_key_monitor.h"
#include "tests/support/fake_key_synthesizer.h"
#include "tests/support/fake_microphone_authorization.h"
#include "tests/support/fake_session.h"
#include "tests/support/manual_clock.h"
#include "tests/support/speech_synthesis.h"
#include "tests/support/timing.h"
#include "tests/support/test_http_server.h"
#include "transcription/audio_preparation.h"
#include "transcription/cloud_transcriber.h"
#include "transcription/ogg_opus_writer.h"
#include "transcription/opus_encoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <opus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// Runs the event loop until done() holds, waking for the engine's state and
// the service's requests; no sleep or spin between passes.
bool waitUntil(const std::function<bool()> &done, const VelmoraEngine &engine, const TestHttpServer &service)
{
    return EventLoopWait(done)
        .on(&engine, &VelmoraEngine::stateChanged)
        .on(&engine, &VelmoraEngine::startupFinished)
        .on(&service, &TestHttpServer::requestReceived)
        .wait(60000);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    TestHttpServer service;
    qputenv("VELMORA_SERVICE_BASE_URL", service.origin().toUtf8());
    service.setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
    service.setReply(
        QStringLiteral("/v1/transcribe"),
        ScriptedReply::json(200, QByteArrayLiteral(R"({"text":"Benchmark text.","status":200})")));

    QString text;
    for (int i = 0; i < 3; ++i)
        text += QString::fromLatin1(dictationPassage);
    QString error;
    const QVector<float> speech48k = synthesizeSpeech(text, 48000, 0.3, &error);
    const QVector<float> speech16k = synthesizeSpeech(text, 16000, 0.3, &error);
    if (speech48k.size() < 61 * 48000 || speech16k.size() < 61 * 16000) {
        std::fprintf(stderr, "could not make 60 s of speech: %s\n", qPrintable(error));
        return 1;
    }

    QTemporaryDir dir;
    AppSettings settings(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat));
    settings.setHasCompletedOnboarding(true);
    ManualClock engineClock; // no poll or error timers fire meanwhile
    HttpClient http(Clock::system());
    FakeSession session;
    session.loggedIn = true;
    auto *global = new FakeKeyMonitor;
    auto audio = std::make_shared<FakeAudioBackend>();
    auto *mic = new FakeMicrophoneAuthorization;
    mic->current = MicrophoneAuthorizationStatus::authorized;

    CloudTranscriber::Dependencies cloud;
    cloud.session = &session;
    cloud.settings = &settings;
    cloud.http = &http;
    VelmoraEngine::Dependencies deps;
    deps.settings = &settings;
    deps.hotkeyManager =
        new HotkeyManager(&settings, std::unique_ptr<KeyMonitor>(global), std::make_unique<FakeKeyMonitor>());
    deps.audioRecorder = new AudioRecorder(audio);
    deps.textInjector =
        new TextInjector(std::make_unique<FakeInputAccess>(true), std::make_unique<FakeKeySynthesizer>(),
                         std::make_unique<FakeClipboard>());
    deps.transcriber = std::make_unique<CloudTranscriber>(std::move(cloud));
    deps.inputAccess = std::make_unique<FakeInputAccess>(true);
    deps.microphone.reset(mic);
    deps.session = &session;
    deps.http = &http;
    deps.clock = &engineClock;
    VelmoraEngine engine(std::move(deps));
    waitUntil([&] { return engine.isStartupFinished(); }, engine, service);

    std::printf("Cloud transcriber: hotkey release -> first byte of the upload at the service (127.0.0.1),\n"
                "speech recordings, libopus %s at 16 kHz, 24 kbit/s\n\n",
                opus_get_version_string());
    std::printf("%-9s %9s %12s %22s %20s %14s\n", "recording", "trimmed s", "upload bytes",
                "release->request ms", "bare libopus ms", "pipeline ms");
    for (const int seconds : {5, 10, 60}) {
        const int runs = seconds == 60 ? 3 : 7;
        const QVector<float> prepared =
            normalizePeak(trimSilence(speech16k.first(qsizetype(seconds) * 16000), 3200, 0.002f), 0.9f);
        QList<double> latencies;
        QList<double> bare;
        QList<double> pipeline;
        qsizetype bytes = 0;
        // Each run times a dictation, then the bare encode and the pipeline, so
        // that all three meet the same machine load.
        for (int run = 0; run < runs; ++run) {
            const int before = service.count(QStringLiteral("/v1/transcribe"));
            global->deliver(FakeKeyMonitor::flags(ModifierFlag::function));
            waitUntil([&] { return engine.state().isRecording(); }, engine, service);
            QVector<float> buffer(2 * 1024);
            for (qsizetype frame = 0; frame + 1024 <= qsizetype(seconds) * 48000; frame += 1024) {
                for (int i = 0; i < 1024; ++i)
                    buffer[2 * i] = buffer[2 * i + 1] = speech48k[frame + i];
                audio->lastInput->push(buffer);
            }
            const qint64 releasedAt = steadyNs();
            global->deliver(FakeKeyMonitor::flags(0));
            waitUntil([&] { return service.count(QStringLiteral("/v1/transcribe")) > before; }, engine,
                      service);
            const RecordedRequest request = service.requests(QStringLiteral("/v1/transcribe")).last();
            latencies.append(double(request.firstByteNs - releasedAt) / 1e6);
            bytes = request.body.size();
            waitUntil([&] { return engine.state().isIdle() || engine.state().isError(); }, engine, service);
            if (engine.state().isError()) {
                std::fprintf(stderr, "dictation failed: %s\n", qPrintable(engine.state().message()));
                return 1;
            }

            bare.append(bareOpusEncodeMs(prepared, LibopusConverterFactory::complexity));
            QElapsedTimer timer;
            timer.start();
            const QByteArray file = makeOggOpusFile(encodeOpus(prepared, 16000), 16000, 1);
            pipeline.append(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("%7d s %9.2f %12lld %22.1f %20.1f %14.1f\n", seconds, double(prepared.size()) / 16000.0,
                    qlonglong(bytes), median(latencies), median(bare), median(pipeline));
    }
    std::printf(
        "\nrelease->request: median of 7 runs (3 for 60 s); it holds the stop of the recorder, the token,\n"
        "trim, normalise, encode and container on a worker thread, and the connection to the service.\n"
        "bare libopus: one encoder over the same trimmed, normalised audio; pipeline: encodeOpus and the\n"
        "Ogg container as the transcriber runs them.\n");
    return 0;
}
