/*
 * Records each URL and, when an answer is set, calls it on the next event-loop pass.
 */
#include "tests/support/recording_url_opener.h"

#include <QTimer>

bool RecordingUrlOpener::openUrl(const QUrl &url)
{
    m_opened.append(url);
    if (m_answer) {
        // Copied, so a later answerWith() or stopAnswering() leaves this queued call as it is.
        Answer answer = m_answer;
        QTimer::singleShot(0, [answer, url] { answer(url); });
    }
    return true;
}
