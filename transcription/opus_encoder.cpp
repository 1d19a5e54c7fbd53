/*
 * Encodes mono float samples as a list of Opus packets. Every overload ends in the
 * span-and-factory version; the versions without a factory use a local LibopusConverterFactory.
 * That version creates a float-mono to Opus-mono converter with a 20 ms frame and tries to set the
 * bitrate; a failure there is only logged. It then encodes each whole frame into one stack buffer
 * and copies each packet out.
 */
#include "transcription/opus_encoder.h"

#include "engine/transcriber.h"
#include "platform/codec/libopus_converter_factory.h"
#include "platform/core/log.h"

#include <memory>

namespace {

constexpr int frameMilliseconds = 20;
constexpr quint32 encodeBitRate = 24000;
// The largest packet Opus can produce.
constexpr quint32 maxPacketBytes = 1275;

} // namespace

QList<QByteArray> encodeOpus(const QVector<float> &samples, int sampleRate)
{
    return encodeOpus(std::span(samples.constData(), size_t(samples.size())), sampleRate);
}

QList<QByteArray> encodeOpus(const QVector<float> &samples, int sampleRate, OpusConverterFactory &factory)
{
    return encodeOpus(std::span(samples.constData(), size_t(samples.size())), sampleRate, factory);
}

QList<QByteArray> encodeOpus(std::span<const float> samples, int sampleRate)
{
    LibopusConverterFactory factory;
    return encodeOpus(samples, sampleRate, factory);
}

QList<QByteArray> encodeOpus(std::span<const float> samples, int sampleRate, OpusConverterFactory &factory)
{
    // At 16000 Hz this is 320 samples. A rate under 50 gives 0, which skips the loop and ends in
    // the too-short error.
    const int frameSize = sampleRate * frameMilliseconds / 1000;

    std::unique_ptr<OpusConverter> converter;
    const qint32 created = factory.create(AudioStreamDescription::floatMono(sampleRate),
                                          AudioStreamDescription::opusMono(sampleRate, frameSize), converter);
    // A nonzero status and a null converter are both treated as failure.
    if (created != 0 || !converter)
        throw TranscriberError::failed(
            QStringLiteral("Failed to create Opus AudioConverter: %1").arg(created),
            TranscriberError::Wording::own);

    const qint32 bitRateStatus = converter->setEncodeBitRate(encodeBitRate);
    if (bitRateStatus != 0)
        vlog::error(lcTranscriber, "Could not set Opus bitrate: %d, using default", bitRateStatus);

    QList<QByteArray> packets;
    const qsizetype count = qsizetype(samples.size());
    if (frameSize > 0)
        packets.reserve(count / frameSize);
    // The buffer is sized to the largest Opus packet and reused for every frame, so each packet is
    // copied out before the next encode.
    unsigned char buffer[maxPacketBytes];
    // With 1000 samples at 16000 Hz, frames start at 0, 320 and 640. At 960, 960 + 320 exceeds
    // 1000, so the last 40 samples are dropped and 3 packets result.
    for (qsizetype offset = 0; frameSize > 0 && offset + frameSize <= count; offset += frameSize) {
        quint32 packetSize = 0;
        const qint32 status = converter->encodeFrame(samples.data() + offset, static_cast<quint32>(frameSize),
                                                     buffer, maxPacketBytes, packetSize);
        // -1 only says the input for this frame ran out; an empty packet is caught below.
        if (status != 0 && status != -1)
            throw TranscriberError::failed(QStringLiteral("Opus encode error: %1").arg(status),
                                           TranscriberError::Wording::own);
        if (packetSize == 0)
            throw TranscriberError::failed(QStringLiteral("Opus encoder produced empty frame"),
                                           TranscriberError::Wording::own);
        packets.append(
            QByteArray(reinterpret_cast<const char *>(buffer), static_cast<qsizetype>(packetSize)));
    }

    // This happens when fewer samples arrive than one frame needs.
    if (packets.isEmpty())
        throw TranscriberError::failed(QStringLiteral("No Opus frames produced — audio too short"),
                                       TranscriberError::Wording::own);
    return packets;
}
