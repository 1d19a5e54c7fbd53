#pragma once

#include <QVector>

#include <span>

// Steps that ready one recording (mono float samples) for encoding. Pure and
// thread-safe; the input is never changed, except by applyGain.

// Cuts the quiet lead-in and tail, keeping margin samples on each side of the
// first and last sample louder than threshold. All silent: an empty array.
QVector<float> trimSilence(const QVector<float> &samples, int margin, float threshold);

// Raises a quiet recording so that its peak reaches targetPeak, never by more
// than 30 times; never lowers it.
QVector<float> normalizePeak(const QVector<float> &samples, float targetPeak);

// The same two steps without copies, for a recording its owner may change:
// the samples trimSilence keeps, as [start, end) of samples ...
struct SampleRange {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype size() const { return end - start; }
};
SampleRange speechRange(std::span<const float> samples, int margin, float threshold);
// ... the gain normalizePeak applies to them (1 when it leaves them as they are) ...
float peakGain(std::span<const float> samples, float targetPeak);
// ... and that gain applied in place.
void applyGain(std::span<float> samples, float gain);
