#pragma once

#include "platform/x11/clipboard.h"

// An in-memory clipboard; otherChange() plays another application writing to it.
class FakeClipboard : public Clipboard
{
public:
    quint64 changeCount() const override { return m_count; }
    ClipboardContents contents() const override { return m_contents; }
    void setText(const QString &text) override
    {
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
