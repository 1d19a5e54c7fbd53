#pragma once

#include "engine/transcriber.h"

#include <chrono>

// Answers without any service, after a short pause.
class MockTranscriber : public Transcriber
{
public:
    explicit MockTranscriber(std::chrono::milliseconds delay = std::chrono::milliseconds(200))
        : m_delay(delay)
    {
    }
    QCoro::Task<TranscribeResult> transcribe(QVector<float> samples) override;

private:
    std::chrono::milliseconds m_delay;
};
