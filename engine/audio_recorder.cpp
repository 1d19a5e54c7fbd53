/*
 * Records from the backend's input, converting each tap buffer to 16 kHz mono on the audio thread
 * and appending it to a ring buffer under a mutex. startRecording builds the input and converter
 * and installs the tap. stopRecording clears the capture flag under the lock, takes the samples
 * and releases the input. finishRecording first asks the input to drain, waits for its finished
 * signal or a timeout, then flushes the converter and stops. Levels reach the main thread through
 * an atomic and a wakeup, and a recording number keeps late queued signals from acting on a later
 * recording.
 */
#include "engine/audio_recorder.h"

#include "platform/audio/audio_factory.h"
#include "platform/core/log.h"
#include "platform/core/signal_wait.h"
#include "platform/core/thread_wakeup.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace {

constexpr float levelFloorRMS = 0.005f;
// The natural log of 13, so that an RMS of 1 maps to a level of 1 in the curve below.
constexpr float lnThirteen = 2.5649493f;

} // namespace

AudioRecorder::AudioRecorder(QObject *parent)
    : AudioRecorder(createAudioBackend(), parent)
{
}

AudioRecorder::AudioRecorder(std::shared_ptr<AudioBackend> backend, QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_levelWakeup(new ThreadWakeup(this))
{
    // The audio thread stores the newest level and wakes this object, and publishing then happens
    // on the main thread.
    connect(m_levelWakeup, &ThreadWakeup::woken, this, &AudioRecorder::publishPendingLevel);
}

AudioRecorder::~AudioRecorder()
{
    // The audio thread must be gone before the ring and the lock it uses.
    releaseAudioEngine();
}

qsizetype AudioRecorder::outputFrameCount(qsizetype inputFrames, double nativeRate)
{
    if (nativeRate <= 0)
        return 0;
    // Rounded down: 1024 frames at 48 kHz give floor(1024 × 16000 / 48000) = 341.
    return qsizetype(std::floor(double(inputFrames) * sampleRate / nativeRate));
}

float AudioRecorder::audioLevelForRMS(float rms)
{
    if (rms < levelFloorRMS)
        return 0;
    // A logarithmic curve: an RMS of 0.1 gives ln 2.2 / ln 13 ≈ 0.31. From 0.5 up, the excess over
    // 0.5 is stretched by 60 %, so an RMS of 0.5 (level about 0.76) becomes about 0.91, and the
    // result is capped at 1.
    float level = std::log(1.0f + 12.0f * rms) / lnThirteen;
    if (level >= 0.5f)
        level = std::min(level + (level - 0.5f) * 0.6f, 1.0f);
    return level;
}

void AudioRecorder::startRecording()
{
    if (m_isRecording)
        return;
    {
        std::lock_guard locker(m_lock);
        m_ringBuffer.reset();
    }

    std::unique_ptr<AudioInput> input = m_backend->createInput();
    const AudioFormat native = input->nativeFormat();

    // The device is checked before the converter is made: no resampler can be
    // made from a 0 Hz format, and "no audio device" is the useful diagnosis.
    const long nativeRate = long(native.sampleRate);
    const QString name = input->deviceName();
    vlog::info(lcRecorder, "Input: %s, native format: %ldHz %uch",
               name.isEmpty() ? vlog::Arg(vlog::Public{QStringLiteral("unknown")}) : vlog::Arg(name),
               nativeRate, native.channelCount);
    if (nativeRate == 0 || native.channelCount == 0) {
        vlog::error(lcRecorder, "Invalid input format - no audio device?");
        return;
    }

    const AudioFormat target{sampleRate, 1};
    if (!target.isValid()) {
        vlog::error(lcRecorder, "Failed to create target format");
        return;
    }
    std::unique_ptr<AudioConverter> converter = m_backend->createConverter(native, target);
    if (!converter) {
        vlog::error(lcRecorder, "Failed to create audio converter");
        return;
    }

    // Set before the tap is installed, so the first buffers the tap delivers are kept.
    m_isCapturing = true;
    // A raw pointer is captured because the converter moves into m_converter below. The object
    // itself does not move, and releaseAudioEngine removes the tap before freeing it.
    AudioConverter *tapConverter = converter.get();
    const double tapRate = native.sampleRate;
    input->installTap(tapBufferFrames, [this, tapConverter, tapRate](const AudioBuffer &buffer) {
        handleTapBuffer(*tapConverter, tapRate, buffer);
    });

    const QString failure = input->start();
    if (!failure.isEmpty()) {
        input->removeTap();
        m_isCapturing = false;
        vlog::error(lcRecorder, "Failed to start: %s", failure);
        return;
    }

    releaseAudioEngine();
    m_audioEngine = std::move(input);
    m_converter = std::move(converter);
    const AudioInput *observed = m_audioEngine.get();
    m_configObserver = connect(
        m_audioEngine.get(), &AudioInput::configurationChanged, this,
        [this, observed] { handleConfigurationChange(observed); }, Qt::QueuedConnection);
    // Counting recordings lets the finished handler and finishRecording ignore signals meant for a
    // recording that has already ended.
    const quint64 recording = ++m_recordingNumber;
    m_tailObserver = connect(
        m_audioEngine.get(), &AudioInput::finished, this,
        [this, recording] {
            if (m_isRecording && recording == m_recordingNumber)
                Q_EMIT tailWaitEnded(QPrivateSignal());
        },
        Qt::QueuedConnection);
    setIsRecording(true);
    vlog::info(lcRecorder, "Recording started (native: %ldHz -> %ldHz)", nativeRate, long(sampleRate));
}

QVector<float> AudioRecorder::stopRecording()
{
    if (!m_isRecording)
        return {};
    disconnect(std::exchange(m_configObserver, {}));
    disconnect(std::exchange(m_tailObserver, {}));

    QVector<float> samples;
    qsizetype count = 0;
    qsizetype firstLoud = -1;
    qsizetype lastLoud = -1;
    {
        std::lock_guard locker(m_lock);
        // Cleared under the same lock that convertAndAppend appends under, so once this section
        // ends no more samples enter the ring.
        m_isCapturing = false;
        count = m_ringBuffer.count();
        firstLoud = m_ringBuffer.firstLoudIndex();
        lastLoud = m_ringBuffer.lastLoudIndex();
        m_lastRecordingRMS = m_ringBuffer.rms();
        // Handed over, not copied: a minute of samples.
        samples = m_ringBuffer.take();
    }

    releaseAudioEngine();
    setIsRecording(false);
    setAudioLevel(0);

    vlog::info(lcRecorder, "Recording stopped. Captured %ld samples (%ss), RMS: %s, loud range: %ld..%ld",
               long(count), vlog::Public{QString::number(double(count) / sampleRate, 'f', 1)},
               vlog::Public{QString::number(double(m_lastRecordingRMS), 'f', 4)}, long(firstLoud),
               long(lastLoud));
    // A finish waiting for this recording's tail waits no more.
    Q_EMIT tailWaitEnded(QPrivateSignal());
    return samples;
}

QCoro::Task<std::optional<QVector<float>>> AudioRecorder::finishRecording()
{
    // When not recording, stopRecording yields an empty vector, so the result is an empty vector
    // rather than nothing.
    if (!m_isRecording)
        co_return stopRecording();
    const quint64 recording = m_recordingNumber;
    // The object may be destroyed during the wait, so the guard is checked before any member is
    // touched again.
    QPointer<AudioRecorder> self(this);
    m_audioEngine->finish();
    // Resumes on tailWaitEnded, sent by the input's finished handler or by a stop, or after
    // tailTimeout (500 ms). In every case the checks below decide what happens.
    co_await SignalWait(this, &AudioRecorder::tailWaitEnded, tailTimeout);
    // A stop, a new recording or destruction during the wait yields nothing.
    if (!self || !m_isRecording || recording != m_recordingNumber)
        co_return std::nullopt;
    // No buffer follows once the tap is gone: the resampler's delay is the last audio.
    m_audioEngine->removeTap();
    appendResamplerTail();
    co_return stopRecording();
}

void AudioRecorder::appendResamplerTail()
{
    // There is nothing to flush when no buffer was ever converted, because the reusable buffer is
    // made by the first conversion.
    if (!m_converter || !m_reusableConvertedBuffer)
        return;
    QString error;
    const qsizetype flushed =
        m_converter->flush(m_reusableConvertedBuffer.get(), m_reusableBufferCapacity, &error);
    if (flushed < 0) {
        vlog::error(lcRecorder, "Conversion error: %s", error);
        return;
    }
    std::lock_guard locker(m_lock);
    if (m_isCapturing)
        m_ringBuffer.append(m_reusableConvertedBuffer.get(), flushed);
}

void AudioRecorder::releaseAudioEngine()
{
    if (m_audioEngine) {
        // The tap is removed before the input stops and before the converter is freed, because the
        // tap's callback uses that converter.
        m_audioEngine->removeTap();
        m_audioEngine->stop();
        m_audioEngine.reset();
    }
    m_converter.reset();
}

void AudioRecorder::handleTapBuffer(AudioConverter &converter, double nativeRate, const AudioBuffer &buffer)
{
    if (!m_isCapturing)
        return;
    convertAndAppend(converter, nativeRate, buffer);

    // The level is taken from the raw buffer. Stepping by the channel count reads only the first
    // channel of interleaved frames.
    if (!buffer.data || buffer.channelCount == 0)
        return;
    float meanSquare = 0;
    if (buffer.frameCount > 0) {
        double sum = 0;
        const float *sample = buffer.data;
        for (qsizetype i = 0; i < buffer.frameCount; ++i, sample += buffer.channelCount)
            sum += double(*sample) * double(*sample);
        meanSquare = float(sum / double(buffer.frameCount));
    }
    // An atomic store that publishPendingLevel reads. A newer buffer overwrites any level not yet
    // published.
    m_pendingLevel = audioLevelForRMS(std::sqrt(meanSquare));
    m_levelWakeup->wake();
}

void AudioRecorder::convertAndAppend(AudioConverter &converter, double nativeRate, const AudioBuffer &buffer)
{
    const qsizetype outputFrames = outputFrameCount(buffer.frameCount, nativeRate);
    // Zero for a rate at or below 0, or for a buffer too short to yield one frame, such as 2
    // frames at 48 kHz.
    if (outputFrames == 0)
        return;
    if (!m_reusableConvertedBuffer || m_reusableBufferCapacity < outputFrames) {
        // Grown to at least one tap buffer's worth. An allocation failure does not throw: it drops
        // the buffer, and later buffers try again.
        const auto capacity = quint32(std::max<qsizetype>(outputFrames, tapBufferFrames));
        m_reusableConvertedBuffer.reset(new (std::nothrow) float[capacity]);
        if (!m_reusableConvertedBuffer) {
            m_reusableBufferCapacity = 0;
            return;
        }
        m_reusableBufferCapacity = capacity;
    }

    QString error;
    const qsizetype converted =
        converter.convert(buffer, m_reusableConvertedBuffer.get(), m_reusableBufferCapacity, &error);
    if (converted < 0) {
        vlog::error(lcRecorder, "Conversion error: %s", error);
        return;
    }
    std::lock_guard locker(m_lock);
    // A buffer still converting when stop began is dropped, not left for the next recording.
    if (m_isCapturing)
        m_ringBuffer.append(m_reusableConvertedBuffer.get(), converted);
}

void AudioRecorder::publishPendingLevel()
{
    // A level computed just before stop arrives after it; the stopped recorder stays at 0.
    if (m_isRecording)
        setAudioLevel(m_pendingLevel);
}

void AudioRecorder::handleConfigurationChange(const AudioInput *input)
{
    if (!m_isRecording || input != m_audioEngine.get())
        return;
    vlog::error(lcRecorder, "Audio configuration changed mid-recording - interrupting");
    // Copied before the call so the callback can reassign onAudioInterrupted while it runs.
    if (auto callback = onAudioInterrupted)
        callback();
}

void AudioRecorder::setIsRecording(bool value)
{
    if (m_isRecording == value)
        return;
    m_isRecording = value;
    Q_EMIT isRecordingChanged();
}

void AudioRecorder::setAudioLevel(float value)
{
    if (m_audioLevel == value)
        return;
    m_audioLevel = value;
    Q_EMIT audioLevelChanged();
}
