/*
 * Fake input whose Feed is shared with test threads. The Feed holds the tap under a mutex, so
 * pushing, installing and removing never overlap. removeTap() therefore blocks until any push in
 * progress returns.
 */
#include "tests/support/fake_audio_input.h"

bool FakeAudioInput::Feed::push(const AudioBuffer &buffer)
{
    QMutexLocker locker(&mutex);
    if (!tap)
        return false;
    // The tap runs while the mutex is held, so the tap itself must not call removeTap or hasTap.
    tap(buffer);
    return true;
}

bool FakeAudioInput::Feed::push(const QVector<float> &interleaved)
{
    // Frames are the sample count divided by the channel count; for example, 960 samples at 2
    // channels give 480 frames. The max keeps a channel count of 0 from dividing by zero.
    const quint32 channels = std::max<quint32>(channelCount, 1);
    return push(AudioBuffer{interleaved.constData(), interleaved.size() / channels, channelCount});
}

FakeAudioInput::FakeAudioInput(AudioFormat format, QString name, QString startFailure, int *tapsLeftInstalled)
    : m_format(format)
    , m_name(std::move(name))
    , m_startFailure(std::move(startFailure))
    , m_tapsLeftInstalled(tapsLeftInstalled)
{
    m_feed->channelCount = format.channelCount;
}

FakeAudioInput::~FakeAudioInput()
{
    // This counts only a tap still installed at destruction, and only when a counter was given.
    if (hasTap() && m_tapsLeftInstalled)
        ++*m_tapsLeftInstalled;
    removeTap();
}

void FakeAudioInput::installTap(qsizetype framesPerBuffer, Tap tap)
{
    QMutexLocker locker(&m_feed->mutex);
    m_feed->tapFrames = framesPerBuffer;
    m_feed->tap = std::move(tap);
}

void FakeAudioInput::removeTap()
{
    QMutexLocker locker(&m_feed->mutex);
    m_feed->tap = nullptr;
}

QString FakeAudioInput::start()
{
    if (!m_startFailure.isEmpty())
        return m_startFailure;
    m_started = true;
    return {};
}

void FakeAudioInput::stop()
{
    m_started = false;
}

bool FakeAudioInput::hasTap() const
{
    QMutexLocker locker(&m_feed->mutex);
    return bool(m_feed->tap);
}

qsizetype FakeAudioInput::tapFrames() const
{
    QMutexLocker locker(&m_feed->mutex);
    return m_feed->tapFrames;
}
