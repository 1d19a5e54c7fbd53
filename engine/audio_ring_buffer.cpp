#include "engine/audio_ring_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

AudioRingBuffer::AudioRingBuffer()
    : m_storage(new float[defaultCapacity]())
{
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
        const qsizetype chunk = std::min(n, m_capacity - position);
        std::memcpy(m_storage.get() + position, samples, size_t(chunk) * sizeof(float));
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
    const float *storage = m_storage.get();
    if (m_writeIndex > m_capacity) {
        const qsizetype start = m_writeIndex % m_capacity;
        QVector<float> result(m_capacity);
        std::memcpy(result.data(), storage + start, size_t(m_capacity - start) * sizeof(float));
        std::memcpy(result.data() + (m_capacity - start), storage, size_t(start) * sizeof(float));
        return result;
    }
    return QVector<float>(storage, storage + m_count);
}

float AudioRingBuffer::rms() const
{
    if (m_count <= 0)
        return 0;
    double sum = 0;
    for (qsizetype i = 0; i < m_count; ++i)
        sum += double(m_storage[i]) * double(m_storage[i]);
    return float(std::sqrt(sum / double(m_count)));
}
