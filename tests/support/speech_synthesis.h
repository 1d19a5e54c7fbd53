#pragma once

#include <QString>
#include <QVector>

// Speaks text with espeak-ng and resamples it with sox to mono float samples at
// sampleRate, with padSeconds of silence before and after. Empty on failure,
// with the reason in error.
QVector<float> synthesizeSpeech(const QString &text, int sampleRate, double padSeconds, QString *error);
