/*
 * Checks that the input is mono 32-bit float PCM and the output is mono Opus at the same
 * whole-number rate, with a frame size libopus accepts. It then creates a libopus encoder, sets
 * its complexity, and hands it, owned, to a LibopusConverter.
 */
#include "platform/codec/libopus_converter_factory.h"

#include "platform/codec/libopus_converter.h"

#include <opus.h>

namespace {

constexpr quint32 floatFlags = AudioStreamDescription::IsFloat | AudioStreamDescription::IsNonInterleaved;

bool isFloatPcm(const AudioStreamDescription &d)
{
    // Both flag bits must be set; any other bits in formatFlags are ignored.
    return d.formatId == AudioStreamDescription::LinearPcm && (d.formatFlags & floatFlags) == floatFlags &&
           d.bitsPerChannel == 32 && d.framesPerPacket == 1 && d.bytesPerFrame == 4 && d.bytesPerPacket == 4;
}

// libopus takes 2.5, 5, 10, 20, 40 or 60 ms per packet.
bool isOpusFrameSize(quint32 frames, opus_int32 rate)
{
    for (const opus_int32 tenthsOfMs : {25, 50, 100, 200, 400, 600}) {
        // Compared in integers, so that frames/rate seconds equals tenthsOfMs/10000. At 48000 Hz,
        // 960 frames give 960*10000 = 48000*200, so a 20 ms frame passes.
        if (static_cast<qint64>(frames) * 10000 == static_cast<qint64>(rate) * tenthsOfMs)
            return true;
    }
    return false;
}

} // namespace

qint32 LibopusConverterFactory::create(const AudioStreamDescription &input,
                                       const AudioStreamDescription &output,
                                       std::unique_ptr<OpusConverter> &converter)
{
    // Cleared first, so every failing return leaves no converter behind.
    converter.reset();
    const opus_int32 rate = static_cast<opus_int32>(output.sampleRate);
    // Comparing the double with its opus_int32 copy rejects fractional rates such as 44100.5.
    // Whether libopus supports the rate itself is decided by opus_encoder_create.
    if (!isFloatPcm(input) || output.formatId != AudioStreamDescription::Opus ||
        input.sampleRate != output.sampleRate || static_cast<double>(rate) != output.sampleRate ||
        input.channelsPerFrame != 1 || output.channelsPerFrame != 1 ||
        !isOpusFrameSize(output.framesPerPacket, rate))
        return OPUS_BAD_ARG;

    int error = OPUS_OK;
    // Dictation is speech: the VoIP tuning favours intelligibility.
    OpusEncoder *encoder = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK || !encoder) {
        if (encoder)
            opus_encoder_destroy(encoder);
        // A null encoder that comes with no error code is reported as an allocation failure.
        return error != OPUS_OK ? error : OPUS_ALLOC_FAIL;
    }
    const int set = opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(complexity));
    // Ownership has not yet passed to a converter, so the encoder is destroyed here when the
    // complexity setting fails.
    if (set != OPUS_OK) {
        opus_encoder_destroy(encoder);
        return set;
    }
    converter = std::make_unique<LibopusConverter>(encoder, output.framesPerPacket);
    return 0;
}
