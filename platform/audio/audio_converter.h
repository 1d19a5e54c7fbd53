#pragma once

#include "platform/audio/audio_buffer.h"

#include <QString>

// A streaming converter from an input device's format to mono float at another
// rate. One converter serves one recording: its resampler carries its state
// from one buffer to the next.
class AudioConverter
{
public:
    virtual ~AudioConverter() = default;

    // Converts every frame of input into output (room for capacity frames) and
    // returns the number of frames written, which varies from call to call as
    // the resampler works in blocks. Returns -1 and sets error on failure.
    virtual qsizetype convert(const AudioBuffer &input, float *output, qsizetype capacity,
                              QString *error) = 0;
    // After the last input: writes the frames the resampler still holds (its
    // delay, tens of milliseconds) and returns their number, or -1 and sets
    // error. No input may follow.
    virtual qsizetype flush(float *output, qsizetype capacity, QString *error) = 0;
};
