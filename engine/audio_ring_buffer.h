#pragma once

#include <QVector>

// The last 60 seconds of a recording at 16 kHz. Its storage is reserved up
// front and append never allocates; take() hands the storage itself over
// (no copy) and reserves the next, whose memory the next recording's
// appends touch as they go. Not thread-safe: the recorder guards it with its
// lock.
class AudioRingBuffer
{
public:
    static constexpr qsizetype defaultCapacity = 960000;

    AudioRingBuffer();

    // Forgets the recording; the storage keeps its stale contents.
    void reset();
    void append(const float *samples, qsizetype n);
    // The valid samples, oldest first.
    QVector<float> extract() const;
    // The same, handed over, and the ring reset for the next recording.
    QVector<float> take();
    // Root mean square of the valid samples, summed in double precision.
    float rms() const;

    qsizetype capacity() const { return m_capacity; }
    // Samples written since the last reset, not wrapped.
    qsizetype writeIndex() const { return m_writeIndex; }
    qsizetype count() const { return m_count; }
    float silenceThreshold() const { return m_silenceThreshold; }
    // Positions (in writeIndex terms) of the first and last sample louder than
    // the silence threshold; -1 when there is none.
    qsizetype firstLoudIndex() const { return m_firstLoudIndex; }
    qsizetype lastLoudIndex() const { return m_lastLoudIndex; }

private:
    // Written up to its size, which grows to the capacity as samples come.
    QVector<float> m_storage;
    qsizetype m_capacity = defaultCapacity;
    qsizetype m_writeIndex = 0;
    qsizetype m_count = 0;
    float m_silenceThreshold = 0.002f;
    qsizetype m_firstLoudIndex = -1;
    qsizetype m_lastLoudIndex = -1;
};
