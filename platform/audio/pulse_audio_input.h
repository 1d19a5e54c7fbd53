#pragma once

#include "platform/audio/audio_input.h"

#include <memory>

class PulseConnection;

// The sound server's default source, recorded on the process's one connection
// to the server (PulseConnection): its main loop is the audio thread, where
// the tap and configurationChanged run. The stream records the source in its
// own rate and channel count as 32-bit float, cut into buffers of the tap's
// size. No call waits on the server: start() asks for the stream and returns,
// and a stream the server fails to make is reported as a configuration change;
// finish() asks the server how much it has captured and reports when the
// stream has handed that over.
class PulseAudioInput : public AudioInput
{
    Q_OBJECT

public:
    explicit PulseAudioInput(std::shared_ptr<PulseConnection> connection, QObject *parent = nullptr);
    ~PulseAudioInput() override;

    AudioFormat nativeFormat() override;
    QString deviceName() override;
    void installTap(qsizetype framesPerBuffer, Tap tap) override;
    void removeTap() override;
    QString start() override;
    void stop() override;
    void finish() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
