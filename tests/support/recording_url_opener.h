#pragma once

#include "platform/desktop/url_opener.h"

#include <QList>

#include <functional>

// A browser stand-in: records every page it is asked to show and, when told
// how, answers it a moment later (on the next pass of the event loop) the way
// a user finishing the page would.
class RecordingUrlOpener : public UrlOpener
{
public:
    using Answer = std::function<void(const QUrl &opened)>;

    bool openUrl(const QUrl &url) override;

    void answerWith(Answer answer) { m_answer = std::move(answer); }
    void stopAnswering() { m_answer = {}; }
    QList<QUrl> opened() const { return m_opened; }
    QUrl lastOpened() const { return m_opened.isEmpty() ? QUrl() : m_opened.last(); }

private:
    QList<QUrl> m_opened;
    Answer m_answer;
};
