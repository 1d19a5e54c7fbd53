#pragma once

#include "engine/audio_ring_buffer.h"
#include "platform/audio/audio_backend.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QVector>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ThreadWakeup;

// Records the default input device while the user dictates: each tap buffer is
// converted to 16 kHz mono float on the audio thread and kept in a 60-second
// ring; stopRecording hands the samples over. While it records, audioLevel
// gives a 0...1 loudness for display.
class AudioRecorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)

public:
    static constexpr double sampleRate = 16000;
    static constexpr qsizetype tapBufferFrames = 1024;

    explicit AudioRecorder(QObject *parent = nullptr);
    explicit AudioRecorder(std::shared_ptr<AudioBackend> backend, QObject *parent = nullptr);
    ~AudioRecorder() override;

    bool isRecording() const { return m_isRecording; }
    float audioLevel() const { return m_audioLevel; }
    // RMS of the last stopped recording.
    float lastRecordingRMS() const { return m_lastRecordingRMS; }

    // Failures are logged and leave the recorder idle.
    void startRecording();
    // The samples of the recording, oldest first; empty when not recording.
    // Whatever has not reached the tap yet is dropped (a cancel).
    QVector<float> stopRecording();
    // Stops once the audio captured up to this call has reached the ring (what
    // the sound server still held, the tap buffer not yet full), waiting at
    // most tailTimeout for it, and yields the samples as stopRecording does;
    // nothing when the recording was stopped meanwhile.
    QCoro::Task<std::optional<QVector<float>>> finishRecording();
    static constexpr std::chrono::milliseconds tailTimeout{500};

    // Called on the main thread when the audio configuration changes while
    // recording. Set it before every start.
    std::function<void()> onAudioInterrupted;

    // Frames one tap buffer yields at 16 kHz.
    static qsizetype outputFrameCount(qsizetype inputFrames, double nativeRate);
    // The display level for a buffer's RMS.
    static float audioLevelForRMS(float rms);

Q_SIGNALS:
    void isRecordingChanged();
    void audioLevelChanged();
    // The wait of finishRecording is over: the tail has arrived, or the
    // recording was stopped.
    void tailWaitEnded(QPrivateSignal);

private:
    void handleTapBuffer(AudioConverter &converter, double nativeRate, const AudioBuffer &buffer);
    void convertAndAppend(AudioConverter &converter, double nativeRate, const AudioBuffer &buffer);
    // With the tap gone: what the resampler still holds.
    void appendResamplerTail();
    void publishPendingLevel();
    void handleConfigurationChange(const AudioInput *input);
    void releaseAudioEngine();
    void setIsRecording(bool value);
    void setAudioLevel(float value);

    bool m_isRecording = false;
    float m_audioLevel = 0;
    std::shared_ptr<AudioBackend> m_backend;
    std::unique_ptr<AudioInput> m_audioEngine;
    std::unique_ptr<AudioConverter> m_converter;
    std::mutex m_lock;
    // Read by the tap without the lock; cleared under the lock at stop.
    std::atomic<bool> m_isCapturing = false;
    AudioRingBuffer m_ringBuffer;
    QMetaObject::Connection m_configObserver;
    QMetaObject::Connection m_tailObserver;
    // Tells a finish that waited across the end of its recording from one that did not.
    quint64 m_recordingNumber = 0;
    // The audio thread's while the tap is installed (one recording's audio
    // thread at a time), the main thread's once it is removed.
    std::unique_ptr<float[]> m_reusableConvertedBuffer;
    quint32 m_reusableBufferCapacity = 0;
    float m_lastRecordingRMS = 0;
    // The newest level, handed to the main thread without allocating.
    std::atomic<float> m_pendingLevel = 0;
    ThreadWakeup *m_levelWakeup = nullptr;
};
