#pragma once

#include "platform/audio/audio_backend.h"
#include "tests/support/fake_audio_input.h"

#include <QPointer>

// Hands out FakeAudioInputs and real libsoxr converters, or fails where told.
class FakeAudioBackend : public AudioBackend
{
public:
    // What the next inputs look like.
    AudioFormat format{48000, 2};
    QString deviceName = QStringLiteral("Fake Microphone");
    QString startFailure;        // non-empty: start() fails with it
    bool converterFails = false; // createConverter yields nothing
    QString conversionError;     // non-empty: every conversion fails with it

    int inputsCreated = 0;
    // Inputs destroyed with their tap still installed.
    int tapsLeftInstalled = 0;
    // The input of the running (or last attempted) recording while the recorder keeps it.
    QPointer<FakeAudioInput> lastInput;

    std::unique_ptr<AudioInput> createInput() override;
    std::unique_ptr<AudioConverter> createConverter(const AudioFormat &from, const AudioFormat &to) override;
};
