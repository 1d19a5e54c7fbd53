// Prints what the upload pipeline (trim, normalise, encode, container) costs next
// to a bare libopus encode loop over the same samples, and chooses the encoder's
// complexity by measurement: for every complexity, the time to encode and how
// closely the decoded speech follows the prepared input, on several voices.
// The choice: the cheapest complexity whose quality is, on every voice,
// within 0.2 dB of the best complexity's (quality as the signal-to-error ratio
// that the correlation of the decoded signal with the input gives: 10 log10
// 1/(1 - r²); a fifth of a decibel is far below what anybody can hear).
// Times are medians of a few runs on this machine, under its load now.
#include "platform/codec/libopus_converter_factory.h"
#include "tests/support/decoded_audio.h"
#include "tests/support/speech_synthesis.h"
#include "transcription/audio_preparation.h"
#include "transcription/ogg_opus_writer.h"
#include "transcription/opus_encoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Sixteen kilohertz mono; a frame of 320 samples is 20 ms, the packet length that bareEncode and
// every seconds count below assume.
constexpr int rate = 16000;
constexpr int frame = 320;
// The largest loss, in dB below the best complexity on a voice, that still counts as the same
// quality when the complexity is chosen.
constexpr double audibleDb = 0.2;

// Runs work the given number of times and returns the middle time after sorting. With the odd
// counts used here (15, 5, 3) that is the true median, e.g. index 2 of 5 sorted times; runs must
// be at least 1.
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

// Owns one libopus encoder for mono 16 kHz VoIP at 24 kbit/s and destroys it when the scope ends.
// A negative complexity leaves libopus's own default in place, which is what defaultComplexity
// reads back.
struct Encoder {
    OpusEncoder *encoder = nullptr;
    explicit Encoder(int complexity)
    {
        int error = OPUS_OK;
        encoder = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &error);
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
        if (complexity >= 0)
            opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(complexity));
    }
    ~Encoder() { opus_encoder_destroy(encoder); }
};

// The bare loop: one encoder, one reused buffer, no copies.
QList<QByteArray> bareEncode(const QVector<float> &samples, int complexity)
{
    Encoder e(complexity);
    QList<QByteArray> packets;
    // Reused for every frame; sizeof buffer tells opus_encode_float how many bytes it may write.
    unsigned char buffer[1275];
    // Only whole frames are encoded, so a trailing partial frame is dropped: 16,100 samples give
    // 50 packets and the last 100 samples are left out.
    for (qsizetype at = 0; at + frame <= samples.size(); at += frame) {
        const int n = opus_encode_float(e.encoder, samples.constData() + at, frame, buffer, sizeof buffer);
        // The packet is copied out because the next frame overwrites buffer.
        packets.append(QByteArray(reinterpret_cast<const char *>(buffer), n));
    }
    return packets;
}

int defaultComplexity()
{
    // Built with complexity -1 so that no complexity is set, then queried.
    Encoder e(-1);
    opus_int32 complexity = -1;
    opus_encoder_ctl(e.encoder, OPUS_GET_COMPLEXITY(&complexity));
    return complexity;
}

double signalToErrorDb(double correlation)
{
    // Floors 1 - r² at 1e-9, so a perfect correlation gives 90 dB instead of a division by zero.
    // Example: r = 0.99 gives 1 - r² = 0.0199, and 10 log10(1/0.0199) ≈ 17.0 dB.
    return 10 * std::log10(1 / std::max(1e-9, 1 - correlation * correlation));
}

QString espeakVersion()
{
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("--version")});
    espeak.waitForFinished();
    // Keeps the first four space-separated words of the tool's output after collapsing whitespace;
    // if the tool does not start, the output is empty and so is the result.
    return QString::fromUtf8(espeak.readAllStandardOutput()).simplified().section(QLatin1Char(' '), 0, 3);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    QString text;
    // The passage is repeated three times so the synthesized speech can reach the 60 s checked
    // next.
    for (int i = 0; i < 3; ++i)
        text += QString::fromLatin1(dictationPassage);
    const QVector<float> speech = synthesizeSpeech(text, rate, 0.3, &error);
    if (speech.size() < 60 * rate) {
        std::fprintf(stderr, "could not make 60 s of speech (%lld samples): %s\n", qlonglong(speech.size()),
                     qPrintable(error));
        return 1;
    }
    const int velmoraComplexity = LibopusConverterFactory::complexity;

    std::printf("Opus upload pipeline, %s, 16 kHz mono, 24 kbit/s, VoIP application, complexity %d "
                "(Velmora's; libopus's default is %d)\n\n",
                opus_get_version_string(), velmoraComplexity, defaultComplexity());
    std::printf("%-6s %10s %12s %12s %8s %10s %9s\n", "audio", "encoded s", "pipeline ms", "bare ms", "ratio",
                "file bytes", "bytes/s");
    for (const int seconds : {10, 60}) {
        // Both clips are the start of the same speech, so the 10 s clip is a prefix of the 60 s
        // one.
        const QVector<float> recording = speech.first(qsizetype(seconds) * rate);
        QByteArray file;
        QVector<float> prepared;
        const int runs = seconds == 10 ? 15 : 5;
        // Times the whole upload path; prepared and file keep the last run's values for the table
        // row.
        const double pipeline = medianMs(runs, [&] {
            prepared = normalizePeak(trimSilence(recording, 3200, 0.002f), 0.9f);
            file = makeOggOpusFile(encodeOpus(prepared, rate), rate, 1);
        });
        // The bare loop encodes the untrimmed recording, so the ratio weighs the pipeline against
        // encoding every recorded sample.
        const double bare = medianMs(runs, [&] { bareEncode(recording, velmoraComplexity); });
        // Counts whole frames of the prepared audio, as the encoder does, with the integer
        // division before the conversion: 159,990 prepared samples give 499 frames, i.e. 9.98 s.
        const double encodedSeconds = double(prepared.size() / frame) * frame / rate;
        std::printf("%4d s %10.2f %12.1f %12.1f %8.3f %10lld %9.0f\n", seconds, encodedSeconds, pipeline,
                    bare, pipeline / bare, qlonglong(file.size()), double(file.size()) / encodedSeconds);
    }

    // Several voices, low and high, each 20 s of prepared speech.
    const QStringList voices{QStringLiteral("en-us"), QStringLiteral("en-us+f3"),
                             QStringLiteral("en-gb-scotland+m3"), QStringLiteral("en-gb+f5")};
    QList<QVector<float>> voiceSpeech;
    for (const QString &voice : voices) {
        const QVector<float> spoken = synthesizeSpeech(text, rate, 0.3, &error, voice);
        if (spoken.size() < 20 * rate) {
            std::fprintf(stderr, "could not speak with %s: %s\n", qPrintable(voice), qPrintable(error));
            return 1;
        }
        // Each voice is prepared the way an upload is, from its first 20 s.
        voiceSpeech.append(normalizePeak(trimSilence(spoken.first(20 * rate), 3200, 0.002f), 0.9f));
    }
    std::printf(
        "\nThe encoder's complexity, on 20 s of prepared speech of each voice (espeak-ng %s):\n"
        "ms to encode 60 s (the sum over the voices, times 60/80), and per voice the signal-to-error\n"
        "ratio of the decoded speech in dB (from its correlation with the input at the best lag)\n\n",
        qPrintable(espeakVersion()));
    std::printf("%-10s %8s %8s", "complexity", "ms/60 s", "speed-up");
    for (const QString &voice : voices)
        std::printf(" %18s", qPrintable(voice));
    std::printf(" %12s\n", "bytes/s");
    struct Row {
        int complexity;
        double ms;
        QList<double> db;
        QList<QList<QByteArray>> streams;
    };
    QList<Row> rows;
    // Rows run from 10 down to 0, so sameAsAbove compares each complexity with the next higher
    // one.
    for (int complexity = 10; complexity >= 0; --complexity) {
        Row row{complexity, 0, {}, {}};
        qsizetype bytes = 0;
        double seconds = 0;
        for (const QVector<float> &prepared : voiceSpeech) {
            QList<QByteArray> packets;
            // Median of three runs per voice; the four 20 s inputs add up to 80 s, so 60/80 scales
            // the summed time to a minute of audio.
            row.ms += medianMs(3, [&] { packets = bareEncode(prepared, complexity); }) * 60.0 / 80.0;
            row.streams.append(packets);
            // The packets are decoded and aligned with the prepared input; the correlation at that
            // alignment becomes this voice's dB in the row.
            const Alignment alignment =
                bestAlignment(prepared, decodeOpusPackets(packets, rate, frame, &error), 480);
            row.db.append(signalToErrorDb(alignment.correlation));
            for (const QByteArray &p : packets)
                bytes += p.size();
            // Each packet holds 320 samples, 0.02 s, so bytes/s is the total packet bytes over
            // packets times 0.02 s.
            seconds += double(packets.size()) * frame / rate;
        }
        // Equal streams mean this lower complexity changed no byte of output on any voice.
        const bool sameAsAbove = !rows.isEmpty() && rows.last().streams == row.streams;
        std::printf("%-10d %8.1f %8s", complexity, row.ms, "");
        for (const double db : row.db)
            std::printf(" %18.2f", db);
        std::printf(" %12.0f%s\n", double(bytes) / seconds,
                    sameAsAbove ? "  (the same streams as the row above)" : "");
        rows.append(row);
    }
    // Speed-ups against libopus's default, and the choice.
    const Row *reference = nullptr;
    // Picks the row whose complexity is libopus's default; if none matches, reference stays null
    // and every speed-up prints as 0.
    for (const Row &row : rows)
        reference = row.complexity == defaultComplexity() ? &row : reference;
    // The best dB each voice reaches across all complexities.
    QList<double> best;
    for (int v = 0; v < voices.size(); ++v) {
        double b = -1e9;
        for (const Row &row : rows)
            b = std::max(b, row.db[v]);
        best.append(b);
    }
    // Starts at 10 and takes the smallest complexity whose dB is within audibleDb of the best on
    // every voice; a lower row can win even when a higher one fails. Example: best 18.40, c4 at
    // 18.25 (gap 0.15) passes, c3 at 18.10 (gap 0.30) fails. If no row passes on every voice, 10
    // stays.
    int chosen = 10;
    for (const Row &row : rows) {
        bool inaudible = true;
        for (int v = 0; v < voices.size(); ++v)
            inaudible = inaudible && best[v] - row.db[v] <= audibleDb;
        if (inaudible)
            chosen = std::min(chosen, row.complexity);
    }
    std::printf("\nspeed-up against the default (%d):", defaultComplexity());
    // The default's time over this row's time: above 1 means this complexity encodes faster than
    // the default.
    for (const Row &row : rows)
        std::printf(" c%d %.2fx", row.complexity, reference ? reference->ms / row.ms : 0);
    std::printf("\nThe cheapest complexity within %.1f dB of the best on every voice: %d; Velmora encodes "
                "with %d%s\n",
                audibleDb, chosen, velmoraComplexity,
                chosen == velmoraComplexity ? "." : " (differs: measure again, then change it)");
    return 0;
}
