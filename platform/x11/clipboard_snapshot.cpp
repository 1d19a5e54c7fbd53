#include "platform/x11/clipboard_snapshot.h"

ClipboardSnapshot::ClipboardSnapshot(quint64 changeCount, ClipboardContents contents)
    : m_changeCount(changeCount)
    , m_finished(true)
    , m_contents(std::move(contents))
{
}

ClipboardSnapshot::ClipboardSnapshot(quint64 changeCount, QFuture<ClipboardContents> reading)
    : m_changeCount(changeCount)
    , m_reading(std::move(reading))
{
    connect(&m_watcher, &QFutureWatcherBase::finished, this, [this] {
        if (m_reading.isValid() && m_reading.resultCount() > 0)
            m_contents = m_reading.result();
        m_finished = true;
        Q_EMIT finished();
    });
    m_watcher.setFuture(m_reading);
}

ClipboardSnapshot::~ClipboardSnapshot()
{
    m_reading.cancel();
}
