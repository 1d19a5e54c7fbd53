#pragma once

#include <QtGlobal>

// A view of interleaved 32-bit float frames, owned by whoever delivers it and
// valid only for the duration of the call it is passed to.
struct AudioBuffer {
    const float *data = nullptr;
    qsizetype frameCount = 0;
    quint32 channelCount = 0;
};
