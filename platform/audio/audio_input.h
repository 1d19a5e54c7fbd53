#pragma once

#include "platform/audio/audio_buffer.h"
#include "platform/audio/audio_format.h"

#include <QObject>
#include <QString>

#include <functional>

// The default input device of the sound server, for one recording.
class AudioInput : public QObject
{
    Q_OBJECT

public:
    // Runs on the audio thread; must not block and should not allocate.
    using Tap = std::function<void(const AudioBuffer &)>;

    using QObject::QObject;

    // The device's own format; rate and channel count are 0 when there is no
    // input device or no sound server.
    virtual AudioFormat nativeFormat() = 0;
    // The device's name for the log; empty when it has none.
    virtual QString deviceName() = 0;

    // The tap receives buffers of exactly framesPerBuffer frames in the native
    // format; only the last one after finish() may be shorter.
    virtual void installTap(qsizetype framesPerBuffer, Tap tap) = 0;
    // When this returns the tap is not running and is never called again.
    virtual void removeTap() = 0;

    // Starts delivering buffers; returns an empty string, or why it could not start.
    virtual QString start() = 0;
    virtual void stop() = 0;
    // Hands the tap the audio captured up to this call that it has not had yet
    // (what the server still holds, and the buffer not yet full), then emits
    // finished(); buffers captured later may follow until stop().
    virtual void finish() = 0;

Q_SIGNALS:
    // Emitted on the audio thread when, while started, the server's default input
    // changes or the stream fails. Connect with a queued connection.
    void configurationChanged();
    // After finish(), once the tap has had that audio: on the audio thread, or
    // within finish() itself. Connect with a queued connection.
    void finished();
};
