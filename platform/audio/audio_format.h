#pragma once

#include <QtGlobal>

// A PCM format of 32-bit float samples. A rate or channel count of 0 means
// there is no device to take the format from.
struct AudioFormat {
    double sampleRate = 0;
    quint32 channelCount = 0;

    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};
