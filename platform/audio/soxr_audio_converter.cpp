#include "platform/audio/soxr_audio_converter.h"

#include <soxr.h>

#include <algorithm>

namespace {

// Frames downmixed per resampler call: big enough for a tap buffer in one go.
constexpr qsizetype monoChunkFrames = 4096;

} // namespace

// soxr_t is a pointer to this incomplete type; naming it keeps soxr out of the header.
struct SoxrAudioConverter::Resampler {
};

std::unique_ptr<SoxrAudioConverter> SoxrAudioConverter::create(const AudioFormat &from, const AudioFormat &to)
{
    if (to.channelCount != 1 || to.sampleRate <= 0 || from.sampleRate < 0)
        return nullptr;
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: the resampler runs on the audio thread and must not start its own.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_t soxr = soxr_create(from.sampleRate, to.sampleRate, 1, &error, &io, &quality, &runtime);
    if (!soxr || error) {
        soxr_delete(soxr);
        return nullptr;
    }
    return std::unique_ptr<SoxrAudioConverter>(
        new SoxrAudioConverter(reinterpret_cast<Resampler *>(soxr), from.channelCount));
}

SoxrAudioConverter::SoxrAudioConverter(Resampler *resampler, quint32 channelCount)
    : m_resampler(resampler)
    , m_channelCount(channelCount)
    , m_mono(channelCount > 1 ? new float[monoChunkFrames] : nullptr)
{
}

SoxrAudioConverter::~SoxrAudioConverter()
{
    soxr_delete(reinterpret_cast<soxr_t>(m_resampler));
}

qsizetype SoxrAudioConverter::convert(const AudioBuffer &input, float *output, qsizetype capacity,
                                      QString *error)
{
    auto fail = [error](const char *why) {
        if (error)
            *error = QString::fromUtf8(why);
        return qsizetype(-1);
    };
    if (!input.data || input.channelCount != m_channelCount || m_channelCount == 0)
        return fail("input does not match the converter's format");

    soxr_t soxr = reinterpret_cast<soxr_t>(m_resampler);
    qsizetype written = 0;
    qsizetype frame = 0;
    while (frame < input.frameCount) {
        const float *mono = input.data + frame;
        qsizetype chunk = input.frameCount - frame;
        if (m_channelCount > 1) {
            chunk = std::min(chunk, monoChunkFrames);
            const float *in = input.data + frame * m_channelCount;
            const float scale = 1.0f / float(m_channelCount);
            for (qsizetype i = 0; i < chunk; ++i) {
                float sum = 0;
                for (quint32 c = 0; c < m_channelCount; ++c)
                    sum += in[i * m_channelCount + c];
                m_mono[i] = sum * scale;
            }
            mono = m_mono.get();
        }
        // The resampler takes only as much input as the room left for its output allows.
        qsizetype used = 0;
        while (used < chunk) {
            size_t idone = 0;
            size_t odone = 0;
            const soxr_error_t failure = soxr_process(soxr, mono + used, size_t(chunk - used), &idone,
                                                      output + written, size_t(capacity - written), &odone);
            if (failure)
                return fail(failure);
            if (idone == 0 && odone == 0)
                return fail("output buffer too small");
            used += qsizetype(idone);
            written += qsizetype(odone);
        }
        frame += chunk;
    }
    return written;
}

qsizetype SoxrAudioConverter::flush(float *output, qsizetype capacity, QString *error)
{
    soxr_t soxr = reinterpret_cast<soxr_t>(m_resampler);
    qsizetype written = 0;
    // No input tells the resampler the stream has ended; it hands out what it holds.
    while (written < capacity) {
        size_t odone = 0;
        if (const soxr_error_t failure = soxr_process(soxr, nullptr, 0, nullptr, output + written,
                                                      size_t(capacity - written), &odone)) {
            if (error)
                *error = QString::fromUtf8(failure);
            return -1;
        }
        if (odone == 0)
            break;
        written += qsizetype(odone);
    }
    return written;
}
