#pragma once

#include "engine/transcriber.h"

#include <QList>

#include <functional>
#include <variant>

// A transcriber that answers from a script, in order, and records what it got.
// An entry is a result, an error to throw, or a gate the test opens later.
class ScriptedTranscriber : public Transcriber
{
public:
    using Step = std::variant<TranscribeResult, TranscriberError>;

    void enqueue(Step step) { m_steps.append(std::move(step)); }
    // While held, calls wait until release() (the engine stays transcribing).
    void hold() { m_held = true; }
    void release();

    int callCount() const { return m_calls; }
    QList<qsizetype> sampleCounts() const { return m_sampleCounts; }

    QCoro::Task<TranscribeResult> transcribe(QVector<float> samples) override;

private:
    QList<Step> m_steps;
    QList<qsizetype> m_sampleCounts;
    int m_calls = 0;
    bool m_held = false;
    QList<std::function<void()>> m_waiters;
};
