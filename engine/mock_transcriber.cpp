/*
 * Waits m_delay when it is positive, then returns a fixed sentence giving the clip length at 16000
 * samples per second; for example, 24000 samples read "(1.5s)".
 */
#include "engine/mock_transcriber.h"

#include <QCoroTimer>

QCoro::Task<TranscribeResult> MockTranscriber::transcribe(QVector<float> samples)
{
    if (m_delay.count() > 0)
        co_await QCoro::sleepFor(m_delay);
    const double seconds = double(samples.size()) / 16000.0;
    co_return TranscribeResult{
        QStringLiteral("Hello, this is a test transcription (%1s)").arg(seconds, 0, 'f', 1), std::nullopt};
}
