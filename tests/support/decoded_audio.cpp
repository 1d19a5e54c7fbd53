/*
 * Decodes a run of mono Opus packets to float samples and finds the lag at which the decoded audio
 * best matches a reference, by normalized correlation.
 */
#include "tests/support/decoded_audio.h"

#include <opus.h>

#include <cmath>
#include <memory>

QVector<float> decodeOpusPackets(const QList<QByteArray> &packets, int sampleRate, int frameSize,
                                 QString *error)
{
    int status = OPUS_OK;
    std::unique_ptr<OpusDecoder, void (*)(OpusDecoder *)> decoder(opus_decoder_create(sampleRate, 1, &status),
                                                                  opus_decoder_destroy);
    if (status != OPUS_OK || !decoder) {
        if (error)
            *error = QStringLiteral("opus_decoder_create: %1").arg(QString::fromUtf8(opus_strerror(status)));
        return {};
    }
    // Packet i decodes into the slots starting at i * frameSize; an empty packet list returns an
    // empty vector with no error.
    QVector<float> out(packets.size() * frameSize);
    for (qsizetype i = 0; i < packets.size(); ++i) {
        const QByteArray &packet = packets[i];
        const int decoded =
            opus_decode_float(decoder.get(), reinterpret_cast<const unsigned char *>(packet.constData()),
                              int(packet.size()), out.data() + i * frameSize, frameSize, 0);
        // Any short or failed packet discards all output; error gets the libopus message or the
        // decoded sample count.
        if (decoded != frameSize) {
            if (error) {
                *error = QStringLiteral("packet %1: %2")
                             .arg(i)
                             .arg(decoded < 0 ? QString::fromUtf8(opus_strerror(decoded))
                                              : QString::number(decoded));
            }
            return {};
        }
    }
    return out;
}

Alignment bestAlignment(const QVector<float> &reference, const QVector<float> &decoded, int maxLag)
{
    // -2 is below any possible correlation, so the first lag tried always replaces it; if no lag
    // can be tried, correlation stays -2.
    Alignment best{-2, 0};
    for (int lag = 0; lag <= maxLag; ++lag) {
        // Only the overlap is compared: with 100 reference and 103 decoded samples, lag 5 compares
        // 98.
        const qsizetype n = std::min(reference.size(), decoded.size() - lag);
        if (n <= 0)
            break;
        double xy = 0, xx = 0, yy = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const double x = reference[i];
            const double y = decoded[i + lag];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // A silent side gives 0 rather than a division by zero.
        const double c = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0;
        if (c > best.correlation)
            best = {c, lag};
    }
    return best;
}
