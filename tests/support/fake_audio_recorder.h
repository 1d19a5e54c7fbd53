#pragma once

#include <QObject>

// Stands in for the microphone recorder where only its level matters: a test
// sets the level the waveform follows.
class FakeAudioRecorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(float audioLevel READ audioLevel WRITE setAudioLevel NOTIFY audioLevelChanged)

public:
    using QObject::QObject;

    float audioLevel() const { return m_audioLevel; }
    void setAudioLevel(float level)
    {
        if (level == m_audioLevel)
            return;
        m_audioLevel = level;
        Q_EMIT audioLevelChanged();
    }

Q_SIGNALS:
    void audioLevelChanged();

private:
    float m_audioLevel = 0;
};
