#pragma once

#include "platform/audio/audio_input.h"

#include <memory>

// The PulseAudio server's default source (also PipeWire's PulseAudio server).
// Its threaded main loop is the audio thread: the tap and configurationChanged
// run there. The stream records the source in its own rate and channel count
// as 32-bit float, cut into buffers of the tap's size. Every call here blocks
// for at most a bounded time while the local server answers.
class PulseAudioInput : public AudioInput
{
    Q_OBJECT

public:
    explicit PulseAudioInput(QObject *parent = nullptr);
    ~PulseAudioInput() override;

    AudioFormat nativeFormat() override;
    QString deviceName() override;
    void installTap(qsizetype framesPerBuffer, Tap tap) override;
    void removeTap() override;
    QString start() override;
    void stop() override;

    // After nativeFormat(): whether a sound server answered at all.
    bool isServerReachable();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
