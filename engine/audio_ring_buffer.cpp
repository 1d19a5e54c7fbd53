/*
 * Holds the newest samples of a recording in a circular store. The write index counts every sample
 * appended since reset, so the storage position is that index modulo the capacity, and an index
 * above the capacity means the store has wrapped. append also tracks the first and last samples
 * above the silence threshold. extract copies the samples out oldest first; take moves them out.
 */
#include "engine/audio_ring_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

AudioRingBuffer::AudioRingBuffer()
{
    // Reserved, not written: the 3.8 MB take no memory until a recording reaches them.
    m_storage.reserve(m_capacity);
}

void AudioRingBuffer::reset()
{
    m_writeIndex = 0;
    m_count = 0;
    m_firstLoudIndex = -1;
    m_lastLoudIndex = -1;
}

void AudioRingBuffer::append(const float *samples, qsizetype n)
{
    if (!samples || n <= 0)
        return;
    while (n > 0) {
        const qsizetype position = m_writeIndex % m_capacity;
        // Split at the end of the storage. With capacity 960000, writing 2000 samples at index
        // 959000 copies 1000 to the end and 1000 to the start, leaving the index at 961000 and the
        // count at 960000.
        const qsizetype chunk = std::min(n, m_capacity - position);
        if (m_storage.size() < position + chunk)
            m_storage.resize(position + chunk); // within the reserve
        std::memcpy(m_storage.data() + position, samples, size_t(chunk) * sizeof(float));
        for (qsizetype i = 0; i < chunk; ++i) {
            if (std::fabs(samples[i]) > m_silenceThreshold) {
                if (m_firstLoudIndex < 0)
                    m_firstLoudIndex = m_writeIndex + i;
                m_lastLoudIndex = m_writeIndex + i;
            }
        }
        m_writeIndex += chunk;
        m_count = std::min(m_count + chunk, m_capacity);
        samples += chunk;
        n -= chunk;
    }
}

QVector<float> AudioRingBuffer::extract() const
{
    if (m_count <= 0)
        return {};
    const float *storage = m_storage.constData();
    // An index exactly equal to the capacity means the store is full but has not wrapped: the
    // oldest sample is still at position 0, so no rotation is needed.
    if (m_writeIndex > m_capacity) {
        const qsizetype start = m_writeIndex % m_capacity;
        QVector<float> result(m_capacity);
        std::memcpy(result.data(), storage + start, size_t(m_capacity - start) * sizeof(float));
        std::memcpy(result.data() + (m_capacity - start), storage, size_t(start) * sizeof(float));
        return result;
    }
    return QVector<float>(storage, storage + m_count);
}

QVector<float> AudioRingBuffer::take()
{
    QVector<float> samples;
    if (m_count > 0) {
        // Oldest first, in place.
        if (m_writeIndex > m_capacity)
            std::rotate(m_storage.begin(), m_storage.begin() + m_writeIndex % m_capacity, m_storage.end());
        m_storage.resize(m_count);
        samples = std::exchange(m_storage, QVector<float>());
        m_storage.reserve(m_capacity);
    }
    reset();
    return samples;
}

float AudioRingBuffer::rms() const
{
    if (m_count <= 0)
        return 0;
    double sum = 0;
    const float *storage = m_storage.constData();
    for (qsizetype i = 0; i < m_count; ++i)
        sum += double(storage[i]) * double(storage[i]);
    // The order of the samples does not matter for the sum, so the stored, unrotated samples are
    // read directly.
    return float(std::sqrt(sum / double(m_count)));
}
