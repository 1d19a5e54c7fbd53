/*
 * Times a bare libopus encode of a sample buffer and reports the encoder's default complexity;
 * each function builds its own 16 kHz mono VoIP encoder and destroys it before returning.
 */
#include "tests/support/bare_opus_encode.h"

#include <QElapsedTimer>

#include <opus.h>

double bareOpusEncodeMs(const QVector<float> &samples, int complexity)
{
    QElapsedTimer timer;
    timer.start();
    int error = OPUS_OK;
    // Timing starts before creation, so encoder setup and teardown count in the result.
    OpusEncoder *encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    if (!encoder)
        return -1;
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
    if (complexity >= 0)
        opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(complexity));
    unsigned char packet[1275];
    qint64 bytes = 0;
    // 320 samples is 20 ms at 16 kHz; a trailing partial frame is skipped, so fewer than 320
    // samples yield -1.
    for (qsizetype at = 0; at + 320 <= samples.size(); at += 320)
        bytes += opus_encode_float(encoder, samples.constData() + at, 320, packet, sizeof packet);
    opus_encoder_destroy(encoder);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return bytes > 0 ? ms : -1;
}

int defaultOpusComplexity()
{
    int error = OPUS_OK;
    OpusEncoder *encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    if (!encoder)
        return -1;
    opus_int32 complexity = -1;
    opus_encoder_ctl(encoder, OPUS_GET_COMPLEXITY(&complexity));
    opus_encoder_destroy(encoder);
    return complexity;
}
