/*
 * Finds where speech lies in a mono recording and how much to raise it. speechRange and peakGain
 * only read, applyGain writes in place, and trimSilence and normalizePeak wrap them to return
 * either a copy or the input itself. A caller that owns its samples can call speechRange, then
 * peakGain on that range, then applyGain on the same range, and so avoid both copies.
 */
#include "transcription/audio_preparation.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float silentPeak = 1e-4f;
constexpr float maxGain = 30.0f;
// Gains below this change too little to be worth a copy.
constexpr float minGain = 1.05f;
} // namespace

SampleRange speechRange(std::span<const float> samples, int margin, float threshold)
{
    const qsizetype count = qsizetype(samples.size());
    if (count == 0)
        return {};
    const auto isLoud = [threshold](float s) { return std::fabs(s) > threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), isLoud);
    if (first == samples.end())
        return {};
    const auto last = std::find_if(samples.rbegin(), samples.rend(), isLoud);

    const qsizetype firstIndex = first - samples.begin();
    // The reverse iterator counts steps from the end: with 10 samples and the last loud one found
    // 2 steps in, lastIndex is 10 - 1 - 2 = 7.
    const qsizetype lastIndex = count - 1 - (last - samples.rbegin());
    const qsizetype start = std::max<qsizetype>(firstIndex - margin, 0);
    const qsizetype end = std::min<qsizetype>(lastIndex + margin, count - 1);
    // A range of one sample keeps the whole recording.
    if (start >= end)
        return {0, count};
    // end was the inclusive last index here, so one is added to form the half-open SampleRange.
    return {start, end + 1};
}

QVector<float> trimSilence(const QVector<float> &samples, int margin, float threshold)
{
    const SampleRange kept =
        speechRange(std::span(samples.constData(), size_t(samples.size())), margin, threshold);
    // When nothing was cut, the input itself is returned instead of a copy made by mid.
    if (kept.size() == samples.size())
        return samples;
    return samples.mid(kept.start, kept.size());
}

float peakGain(std::span<const float> samples, float targetPeak)
{
    float peak = 0.0f;
    for (const float s : samples)
        peak = std::max(peak, std::fabs(s));
    // A recording whose peak is at or below silentPeak keeps gain 1 and is not raised toward
    // targetPeak.
    if (!(peak > silentPeak))
        return 1.0f;
    const float gain = targetPeak / peak;
    if (gain > maxGain)
        return maxGain;
    // A peak of 0.01 with a target of 0.9 asks for a gain of 90, which is capped to 30 above. A
    // peak of 0.87 asks for about 1.03, which is under minGain, so 1 is returned. Any gain below 1
    // also returns 1, which is why the recording is never lowered.
    return gain < minGain ? 1.0f : gain;
}

void applyGain(std::span<float> samples, float gain)
{
    for (float &s : samples)
        s = std::min(std::max(s * gain, -1.0f), 1.0f);
}

QVector<float> normalizePeak(const QVector<float> &samples, float targetPeak)
{
    const float gain = peakGain(std::span(samples.constData(), size_t(samples.size())), targetPeak);
    if (gain == 1.0f)
        return samples;
    QVector<float> out = samples;
    applyGain(std::span(out.data(), size_t(out.size())), gain);
    return out;
}
