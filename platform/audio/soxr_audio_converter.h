#pragma once

#include "platform/audio/audio_converter.h"
#include "platform/audio/audio_format.h"

#include <memory>

// Downmixes interleaved frames to mono by averaging the channels, then
// resamples with libsoxr. Allocates only when created.
class SoxrAudioConverter : public AudioConverter
{
public:
    // Null when the target is not mono or the resampler cannot be made.
    static std::unique_ptr<SoxrAudioConverter> create(const AudioFormat &from, const AudioFormat &to);
    ~SoxrAudioConverter() override;

    qsizetype convert(const AudioBuffer &input, float *output, qsizetype capacity, QString *error) override;
    qsizetype flush(float *output, qsizetype capacity, QString *error) override;

private:
    struct Resampler;
    SoxrAudioConverter(Resampler *resampler, quint32 channelCount);

    Resampler *m_resampler;
    quint32 m_channelCount;
    std::unique_ptr<float[]> m_mono;
};
