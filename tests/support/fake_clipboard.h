/*
 * In-memory clipboard whose change count rises on every write, so code that compares counts sees
 * each setText or setContents call as a change. snapshot() copies the count and contents at once
 * and is tallied in snapshots.
 */
#pragma once

#include "platform/x11/clipboard.h"
#include "platform/x11/clipboard_snapshot.h"

// An in-memory clipboard; otherChange() plays another application writing to it.
class FakeClipboard : public Clipboard
{
public:
    int snapshots = 0;

    quint64 changeCount() const override { return m_count; }
    // Read at once.
    std::shared_ptr<ClipboardSnapshot> snapshot() override
    {
        ++snapshots;
        return std::make_shared<ClipboardSnapshot>(m_count, m_contents);
    }
    void setText(const QString &text) override
    {
        // Replaces every stored format with a single UTF-8 text/plain entry.
        m_contents = {{QStringLiteral("text/plain"), text.toUtf8()}};
        ++m_count;
    }
    void setContents(const ClipboardContents &contents) override
    {
        m_contents = contents;
        ++m_count;
    }
    QString text() const
    {
        // Returns the first text/plain entry, or an empty string when there is none.
        for (const auto &f : m_contents) {
            if (f.mimeType == QLatin1String("text/plain"))
                return QString::fromUtf8(f.data);
        }
        return {};
    }

private:
    ClipboardContents m_contents;
    quint64 m_count = 0;
};
