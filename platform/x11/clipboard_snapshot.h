#pragma once

#include "platform/x11/clipboard.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

// What the clipboard held at one change count, read in the background or
// already known. Main thread only.
class ClipboardSnapshot : public QObject
{
    Q_OBJECT

public:
    // A reading that is done.
    ClipboardSnapshot(quint64 changeCount, ClipboardContents contents);
    // A reading in progress; abandoned when this goes.
    ClipboardSnapshot(quint64 changeCount, QFuture<ClipboardContents> reading);
    ~ClipboardSnapshot() override;

    // The clipboard's change count when the reading began.
    quint64 changeCount() const { return m_changeCount; }
    bool isFinished() const { return m_finished; }
    // Empty until finished.
    ClipboardContents contents() const { return m_contents; }

Q_SIGNALS:
    void finished();

private:
    quint64 m_changeCount;
    bool m_finished = false;
    ClipboardContents m_contents;
    QFuture<ClipboardContents> m_reading;
    QFutureWatcher<ClipboardContents> m_watcher;
};
