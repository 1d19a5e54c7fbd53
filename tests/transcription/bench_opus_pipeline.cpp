// Prints what the upload pipeline (trim, normalise, encode, container) costs next
// to a bare libopus encode loop over the same samples, and what the encoder's
// complexity buys.
#include "tests/support/decoded_audio.h"
#include "tests/support/speech_synthesis.h"
#include "transcription/audio_preparation.h"
#include "transcription/ogg_opus_writer.h"
#include "transcription/opus_encoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <opus.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int rate = 16000;
constexpr int frame = 320;

double medianMs(int runs, const std::function<void()> &work)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Encoder {
    OpusEncoder *encoder = nullptr;
    Encoder(int application, int complexity)
    {
        int error = OPUS_OK;
        encoder = opus_encoder_create(rate, 1, application, &error);
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
        if (complexity >= 0)
            opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(complexity));
    }
    ~Encoder() { opus_encoder_destroy(encoder); }
};

// The bare loop: one encoder, one reused buffer, no copies.
QList<QByteArray> bareEncode(const QVector<float> &samples, int application, int complexity)
{
    Encoder e(application, complexity);
    QList<QByteArray> packets;
    unsigned char buffer[1275];
    for (qsizetype at = 0; at + frame <= samples.size(); at += frame) {
        const int n = opus_encode_float(e.encoder, samples.constData() + at, frame, buffer, sizeof buffer);
        packets.append(QByteArray(reinterpret_cast<const char *>(buffer), n));
    }
    return packets;
}

int defaultComplexity(int application)
{
    Encoder e(application, -1);
    opus_int32 complexity = -1;
    opus_encoder_ctl(e.encoder, OPUS_GET_COMPLEXITY(&complexity));
    return complexity;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    QString text;
    for (int i = 0; i < 3; ++i)
        text += QString::fromLatin1(dictationPassage);
    const QVector<float> speech = synthesizeSpeech(text, rate, 0.3, &error);
    if (speech.size() < 60 * rate) {
        std::fprintf(stderr, "could not make 60 s of speech (%lld samples): %s\n", qlonglong(speech.size()),
                     qPrintable(error));
        return 1;
    }

    std::printf("Opus upload pipeline, %s, 16 kHz mono, 24 kbit/s, VoIP application, complexity %d (libopus "
                "default)\n\n",
                opus_get_version_string(), defaultComplexity(OPUS_APPLICATION_VOIP));
    std::printf("%-6s %10s %12s %12s %8s %10s %9s\n", "audio", "encoded s", "pipeline ms", "bare ms", "ratio",
                "file bytes", "bytes/s");
    for (const int seconds : {10, 60}) {
        const QVector<float> recording = speech.first(qsizetype(seconds) * rate);
        QByteArray file;
        QVector<float> prepared;
        const int runs = seconds == 10 ? 15 : 5;
        const double pipeline = medianMs(runs, [&] {
            prepared = normalizePeak(trimSilence(recording, 3200, 0.002f), 0.9f);
            file = makeOggOpusFile(encodeOpus(prepared, rate), rate, 1);
        });
        const double bare = medianMs(runs, [&] { bareEncode(recording, OPUS_APPLICATION_VOIP, -1); });
        const double encodedSeconds = double(prepared.size() / frame) * frame / rate;
        std::printf("%4d s %10.2f %12.1f %12.1f %8.3f %10lld %9.0f\n", seconds, encodedSeconds, pipeline,
                    bare, pipeline / bare, qlonglong(file.size()), double(file.size()) / encodedSeconds);
    }

    std::printf(
        "\nComplexity on 60 s of prepared speech (bare loop; correlation of the decoded signal with the "
        "prepared input at its best lag)\n");
    std::printf("%-22s %10s %10s %12s %10s\n", "encoder", "ms", "speed-up", "correlation", "bytes/s");
    const QVector<float> prepared = normalizePeak(trimSilence(speech.first(60 * rate), 3200, 0.002f), 0.9f);
    const double seconds = double(prepared.size() / frame) * frame / rate;
    double reference = 0;
    struct Row {
        const char *name;
        int application;
        int complexity;
    };
    for (const Row &row : {Row{"VoIP, default", OPUS_APPLICATION_VOIP, -1},
                           Row{"VoIP, complexity 8", OPUS_APPLICATION_VOIP, 8},
                           Row{"VoIP, complexity 5", OPUS_APPLICATION_VOIP, 5},
                           Row{"Audio, default", OPUS_APPLICATION_AUDIO, -1}}) {
        QList<QByteArray> packets;
        const double ms =
            medianMs(5, [&] { packets = bareEncode(prepared, row.application, row.complexity); });
        if (reference == 0)
            reference = ms;
        const Alignment alignment =
            bestAlignment(prepared, decodeOpusPackets(packets, rate, frame, &error), 480);
        qsizetype bytes = 0;
        for (const QByteArray &p : packets)
            bytes += p.size();
        std::printf("%-22s %10.1f %9.2fx %12.4f %10.0f\n", row.name, ms, reference / ms,
                    alignment.correlation, double(bytes) / seconds);
    }
    return 0;
}
