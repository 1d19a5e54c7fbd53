#pragma once

#include <QVector>

// Steps that ready one recording (mono float samples) for encoding. Pure and
// thread-safe; the input is never changed.

// Cuts the quiet lead-in and tail, keeping margin samples on each side of the
// first and last sample louder than threshold. All silent: an empty array.
QVector<float> trimSilence(const QVector<float> &samples, int margin, float threshold);

// Raises a quiet recording so that its peak reaches targetPeak, never by more
// than 30 times; never lowers it.
QVector<float> normalizePeak(const QVector<float> &samples, float targetPeak);
