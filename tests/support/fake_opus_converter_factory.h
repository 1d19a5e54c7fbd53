#pragma once

#include "platform/codec/libopus_converter_factory.h"

#include <QList>

// Makes real libopus converters, but can make any operation fail with a chosen
// status, and records what it was asked and how many converters were released.
class FakeOpusConverterFactory : public OpusConverterFactory
{
public:
    // Forced outcomes; the defaults pass everything through to libopus.
    qint32 createStatus = 0;
    bool createHandsConverter = true; // whether create gives a converter back (also with a failing status)
    qint32 bitRateStatus = 0;
    int failingFrame = -1; // index of the frame whose encoding is forced
    qint32 failingFrameStatus = 0;
    bool failingFrameEmpty = true; // the forced frame writes no bytes

    // What happened.
    QList<AudioStreamDescription> inputs;
    QList<AudioStreamDescription> outputs;
    QList<quint32> requestedBitRates;
    int framesEncoded = 0;
    int convertersMade = 0;
    int convertersReleased = 0;

    qint32 create(const AudioStreamDescription &input, const AudioStreamDescription &output,
                  std::unique_ptr<OpusConverter> &converter) override;

private:
    LibopusConverterFactory m_real;
};
