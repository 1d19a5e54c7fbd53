#pragma once

#include <QByteArray>
#include <QList>
#include <QVector>

#include <span>

class OpusConverterFactory;

// Encodes mono float samples as Opus, one packet per whole 20 ms frame (a
// trailing partial frame is dropped). Throws TranscriberError (transcription
// failed) when nothing can be encoded. Thread-safe: each call has its own
// encoder.
QList<QByteArray> encodeOpus(std::span<const float> samples, int sampleRate);
QList<QByteArray> encodeOpus(std::span<const float> samples, int sampleRate, OpusConverterFactory &factory);
QList<QByteArray> encodeOpus(const QVector<float> &samples, int sampleRate);
QList<QByteArray> encodeOpus(const QVector<float> &samples, int sampleRate, OpusConverterFactory &factory);
