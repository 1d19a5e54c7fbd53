/*
 * Wraps a real libopus converter and reports to its factory. The factory learns of each release,
 * logs each requested bit rate, and numbers frames across all its converters.
 */
#include "tests/support/fake_opus_converter.h"

#include "tests/support/fake_opus_converter_factory.h"

FakeOpusConverter::FakeOpusConverter(FakeOpusConverterFactory &factory, std::unique_ptr<OpusConverter> real)
    : m_factory(factory)
    , m_real(std::move(real))
{
}

FakeOpusConverter::~FakeOpusConverter()
{
    ++m_factory.convertersReleased;
}

qint32 FakeOpusConverter::setEncodeBitRate(quint32 bitsPerSecond)
{
    m_factory.requestedBitRates.append(bitsPerSecond);
    // A nonzero forced status is returned without the real converter seeing the bit rate.
    if (m_factory.bitRateStatus != 0)
        return m_factory.bitRateStatus;
    return m_real->setEncodeBitRate(bitsPerSecond);
}

qint32 FakeOpusConverter::encodeFrame(const float *samples, quint32 sampleCount, unsigned char *packet,
                                      quint32 capacity, quint32 &packetSize)
{
    // The index is taken before incrementing, so failingFrame 0 is the first frame encoded by any
    // converter of the factory. The real encoder runs even for the forced frame; only the status
    // is replaced, and the size is zeroed when failingFrameEmpty is set.
    const int frame = m_factory.framesEncoded++;
    const qint32 status = m_real->encodeFrame(samples, sampleCount, packet, capacity, packetSize);
    if (frame != m_factory.failingFrame)
        return status;
    if (m_factory.failingFrameEmpty)
        packetSize = 0;
    return m_factory.failingFrameStatus;
}
