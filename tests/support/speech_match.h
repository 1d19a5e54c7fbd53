#pragma once

#include <QVector>

// How well a recording carries a reference signal (both mono, same rate),
// window by window: 0.25 s windows of the reference at 16 kHz (4,000 samples)
// that hold speech, each correlated at its own best lag near the overall
// alignment. A playback underrun inserts a few milliseconds of silence and
// shifts everything after it; per window, only the window across the gap
// suffers.
QVector<double> windowCorrelations(const QVector<float> &recorded, const QVector<float> &reference);
