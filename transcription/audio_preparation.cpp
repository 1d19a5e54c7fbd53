#include "transcription/audio_preparation.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float silentPeak = 1e-4f;
constexpr float maxGain = 30.0f;
// Gains below this change too little to be worth a copy.
constexpr float minGain = 1.05f;
} // namespace

QVector<float> trimSilence(const QVector<float> &samples, int margin, float threshold)
{
    if (samples.isEmpty())
        return samples;

    const auto isLoud = [threshold](float s) { return std::fabs(s) > threshold; };
    const auto first = std::find_if(samples.cbegin(), samples.cend(), isLoud);
    if (first == samples.cend())
        return {};
    const auto last = std::find_if(samples.crbegin(), samples.crend(), isLoud);

    const qint64 count = samples.size();
    const qint64 firstIndex = first - samples.cbegin();
    const qint64 lastIndex = count - 1 - (last - samples.crbegin());
    const qint64 start = std::max<qint64>(firstIndex - margin, 0);
    const qint64 end = std::min<qint64>(lastIndex + margin, count - 1);

    if (start >= end)
        return samples;
    if (start == 0 && end == count - 1)
        return samples;
    return samples.mid(start, end - start + 1);
}

QVector<float> normalizePeak(const QVector<float> &samples, float targetPeak)
{
    if (samples.isEmpty())
        return samples;

    float peak = 0.0f;
    for (const float s : samples)
        peak = std::max(peak, std::fabs(s));
    if (!(peak > silentPeak))
        return samples;

    float gain = targetPeak / peak;
    if (gain > maxGain)
        gain = maxGain;
    else if (gain < minGain)
        return samples;

    QVector<float> out;
    out.reserve(samples.size());
    for (const float s : samples)
        out.append(std::min(std::max(s * gain, -1.0f), 1.0f));
    return out;
}
