#pragma once

#include <QString>
#include <QVector>

// Speaks text with espeak-ng and resamples it with sox to mono float samples at
// sampleRate, with padSeconds of silence before and after. Empty on failure,
// with the reason in error. voice: an espeak-ng voice ("en-us", "en-gb+f3");
// empty for espeak-ng's default.
QVector<float> synthesizeSpeech(const QString &text, int sampleRate, double padSeconds, QString *error,
                                const QString &voice = {});

// About 20 s of plain dictation, for benchmarks that need speech of a given length.
extern const char *const dictationPassage;

// Writes mono samples as a 32-bit float WAV file (for paplay).
bool writeWav(const QString &path, const QVector<float> &samples, int sampleRate);
