/*
 * Replays scripted steps as coroutine results, with an optional gate that suspends calls until the
 * test releases them.
 */
#include "tests/support/scripted_transcriber.h"

#include <QTimer>

namespace {

// Resumes the awaiting coroutine when release() runs.
struct Gate {
    QList<std::function<void()>> *waiters;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        waiters->append([h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

void ScriptedTranscriber::release()
{
    m_held = false;
    // The list is emptied before resuming, so a call that arrives after a later hold() waits for
    // the next release().
    const auto waiters = std::exchange(m_waiters, {});
    for (const auto &resume : waiters)
        QTimer::singleShot(0, resume);
}

QCoro::Task<TranscribeResult> ScriptedTranscriber::transcribe(QVector<float> samples)
{
    // Counted before the gate, so a held call already shows in callCount() and sampleCounts().
    ++m_calls;
    m_sampleCounts.append(samples.size());
    if (m_held)
        co_await Gate{&m_waiters};
    if (m_steps.isEmpty())
        throw TranscriberError::failed(QStringLiteral("no scripted reply"));
    // The step is taken after the gate, so held calls use up the script in the order they are
    // released.
    const Step step = m_steps.takeFirst();
    if (const auto *error = std::get_if<TranscriberError>(&step))
        throw *error;
    co_return std::get<TranscribeResult>(step);
}
