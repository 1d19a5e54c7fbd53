/*
 * Counts the inputs it creates and builds each FakeAudioInput from its public settings. For
 * conversion it hands out nothing, a converter whose every call fails, or a real libsoxr
 * converter.
 */
#include "tests/support/fake_audio_backend.h"

#include "platform/audio/soxr_audio_converter.h"

namespace {

class FailingAudioConverter : public AudioConverter
{
public:
    explicit FailingAudioConverter(QString error)
        : m_error(std::move(error))
    {
    }

    // Both calls set the configured message and return -1 without writing any output.
    qsizetype convert(const AudioBuffer &, float *, qsizetype, QString *error) override
    {
        *error = m_error;
        return -1;
    }
    qsizetype flush(float *, qsizetype, QString *error) override
    {
        *error = m_error;
        return -1;
    }

private:
    QString m_error;
};

} // namespace

std::unique_ptr<AudioInput> FakeAudioBackend::createInput()
{
    ++inputsCreated;
    // The counter is passed by address, so the backend must outlive its inputs. lastInput is a
    // QPointer and becomes null once the input is destroyed.
    auto input = std::make_unique<FakeAudioInput>(format, deviceName, startFailure, &tapsLeftInstalled);
    lastInput = input.get();
    return input;
}

std::unique_ptr<AudioConverter> FakeAudioBackend::createConverter(const AudioFormat &from,
                                                                  const AudioFormat &to)
{
    if (converterFails)
        return nullptr;
    if (!conversionError.isEmpty())
        return std::make_unique<FailingAudioConverter>(conversionError);
    return SoxrAudioConverter::create(from, to);
}
