/*
 * Logs every request, creates a real converter, and wraps it when createHandsConverter is set.
 * createStatus is returned even when a converter was handed back.
 */
#include "tests/support/fake_opus_converter_factory.h"

#include "tests/support/fake_opus_converter.h"

qint32 FakeOpusConverterFactory::create(const AudioStreamDescription &input,
                                        const AudioStreamDescription &output,
                                        std::unique_ptr<OpusConverter> &converter)
{
    inputs.append(input);
    outputs.append(output);
    // Cleared first, so a failed real create leaves the caller with no converter.
    converter.reset();

    std::unique_ptr<OpusConverter> real;
    const qint32 status = m_real.create(input, output, real);
    // A real libopus failure takes precedence over createStatus and hands back nothing.
    if (status != 0)
        return status;
    if (createHandsConverter) {
        ++convertersMade;
        converter = std::make_unique<FakeOpusConverter>(*this, std::move(real));
    }
    return createStatus;
}
