/*
 * Prepares one 16 kHz recording for upload. It finds the speech range, works out the peak gain
 * over that slice only, applies it in place to the owned vector, encodes the slice, and wraps the
 * packets in an Ogg Opus file. trimMargin keeps 3200 samples, or 0.2 s, on each side.
 */
#include "transcription/upload_file.h"

#include "platform/core/log.h"
#include "transcription/audio_preparation.h"
#include "transcription/ogg_opus_writer.h"
#include "transcription/opus_encoder.h"

namespace {

constexpr int sampleRate = 16000;
constexpr int trimMargin = 3200;
constexpr float trimThreshold = 0.002f;
constexpr float targetPeak = 0.9f;

} // namespace

QByteArray makeUploadFile(QVector<float> recording)
{
    const SampleRange kept =
        speechRange(std::span(recording.constData(), size_t(recording.size())), trimMargin, trimThreshold);
    vlog::info(lcTranscriber, "Transcribing %ss audio",
               vlog::Public{QString::asprintf("%.1f", double(kept.size()) / double(sampleRate))});
    const std::span<const float> speech(recording.constData() + kept.start, size_t(kept.size()));
    if (const float gain = peakGain(speech, targetPeak); gain != 1.0f)
        // The recording is this call's own, so no copy is made here.
        applyGain(std::span(recording.data() + kept.start, size_t(kept.size())), gain);
    const QByteArray file = makeOggOpusFile(
        encodeOpus(std::span(recording.constData() + kept.start, size_t(kept.size())), sampleRate),
        sampleRate, 1);
    vlog::debug(lcTranscriber, "OGG Opus: %ld bytes", long(file.size()));
    return file;
}
