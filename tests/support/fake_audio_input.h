#pragma once

#include "platform/audio/audio_input.h"

#include <QMutex>

#include <memory>

// An input device a test drives. Its feed delivers buffers to the tap on the
// calling thread, as the audio thread would; removeTap() waits for a delivery
// in progress, like the real input.
class FakeAudioInput : public AudioInput
{
    Q_OBJECT

public:
    // Outlives the input, so a thread standing in for the audio thread can keep
    // pushing until the tap is gone without touching a destroyed input.
    class Feed
    {
    public:
        // Returns false when no tap is installed (the buffer goes nowhere).
        bool push(const AudioBuffer &buffer);
        // Interleaved frames of the input's channel count.
        bool push(const QVector<float> &interleaved);

    private:
        friend class FakeAudioInput;
        QMutex mutex;
        Tap tap;
        qsizetype tapFrames = 0;
        quint32 channelCount = 0;
    };

    FakeAudioInput(AudioFormat format, QString name, QString startFailure, int *tapsLeftInstalled);
    ~FakeAudioInput() override;

    AudioFormat nativeFormat() override { return m_format; }
    QString deviceName() override { return m_name; }
    void installTap(qsizetype framesPerBuffer, Tap tap) override;
    void removeTap() override;
    QString start() override;
    void stop() override;
    // Everything pushed has reached the tap already: finished() at once.
    void finish() override { Q_EMIT finished(); }

    std::shared_ptr<Feed> feed() const { return m_feed; }
    bool push(const QVector<float> &interleaved) { return m_feed->push(interleaved); }
    bool hasTap() const;
    qsizetype tapFrames() const;
    bool isStarted() const { return m_started; }
    void reportConfigurationChange() { Q_EMIT configurationChanged(); }

private:
    const AudioFormat m_format;
    const QString m_name;
    const QString m_startFailure;
    int *m_tapsLeftInstalled;
    std::shared_ptr<Feed> m_feed = std::make_shared<Feed>();
    bool m_started = false;
};
