#pragma once

#include <QVector>

#include <algorithm>
#include <cmath>
#include <numbers>

// Small signal helpers shared by the audio tests and the benchmark.
namespace audio_signals {

// Interleaved frames; channel c carries amplitudes[c] * sin(2 pi f t), starting at frame `start`.
inline QVector<float> sine(qsizetype frames, double rate, double frequency, QVector<float> amplitudes,
                           qsizetype start = 0)
{
    const qsizetype channels = amplitudes.size();
    QVector<float> out(frames * channels);
    for (qsizetype i = 0; i < frames; ++i) {
        const double s = std::sin(2 * std::numbers::pi * frequency * double(start + i) / rate);
        for (qsizetype c = 0; c < channels; ++c)
            out[i * channels + c] = float(amplitudes[c] * s);
    }
    return out;
}

inline double rms(const float *samples, qsizetype n)
{
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i)
        sum += double(samples[i]) * samples[i];
    return n > 0 ? std::sqrt(sum / double(n)) : 0.0;
}

inline float peak(const float *samples, qsizetype n)
{
    float p = 0;
    for (qsizetype i = 0; i < n; ++i)
        p = std::max(p, std::abs(samples[i]));
    return p;
}

// Frequency from upward zero crossings, interpolated between samples.
inline double frequency(const float *samples, qsizetype n, double rate)
{
    double firstCrossing = -1;
    double lastCrossing = -1;
    int crossings = 0;
    for (qsizetype i = 1; i < n; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = double(i - 1) + double(-samples[i - 1]) / double(samples[i] - samples[i - 1]);
            if (firstCrossing < 0)
                firstCrossing = at;
            lastCrossing = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return double(crossings - 1) * rate / (lastCrossing - firstCrossing);
}

// Frequency from the median length of a period, which a short gap or a click
// does not move.
inline double medianFrequency(const float *samples, qsizetype n, double rate)
{
    QVector<double> crossings;
    for (qsizetype i = 1; i < n; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0)
            crossings.append(double(i - 1) + double(-samples[i - 1]) / double(samples[i] - samples[i - 1]));
    }
    if (crossings.size() < 3)
        return 0;
    QVector<double> periods;
    for (qsizetype i = 1; i < crossings.size(); ++i)
        periods.append(crossings[i] - crossings[i - 1]);
    std::sort(periods.begin(), periods.end());
    return rate / periods[periods.size() / 2];
}

} // namespace audio_signals
