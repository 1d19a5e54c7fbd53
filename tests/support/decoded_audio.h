#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

// Decodes Opus packets one by one with libopus (frameSize samples each) into one
// signal. Empty on failure, with the reason in error.
QVector<float> decodeOpusPackets(const QList<QByteArray> &packets, int sampleRate, int frameSize,
                                 QString *error);

struct Alignment {
    double correlation = 0; // normalised cross-correlation, -1..1
    int lag = 0;            // samples the decoded signal trails the reference by
};

// The best normalised correlation of decoded against reference for lags 0..maxLag,
// over the samples both cover.
Alignment bestAlignment(const QVector<float> &reference, const QVector<float> &decoded, int maxLag);
