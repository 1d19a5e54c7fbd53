#pragma once

#include <QVector>

// The codec's own cost, the floor under every upload: one libopus encoder
// (16 kHz mono, VoIP, 24 kbit/s, the given complexity; -1 for libopus's
// default) over every whole 20 ms frame of samples, in milliseconds; -1 when
// libopus fails.
double bareOpusEncodeMs(const QVector<float> &samples, int complexity = -1);

// The complexity a libopus encoder has when nobody sets it.
int defaultOpusComplexity();
