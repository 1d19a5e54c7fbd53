#pragma once

#include "platform/x11/clipboard.h"

#include <QObject>

// The CLIPBOARD selection through QClipboard (xcb). Qt reports a new owner
// through XFixes, so changes by other applications are counted too; the count
// rises once the event loop has seen the change. Another application's
// clipboard is read on a worker thread over a connection of its own (Qt's
// own reading would wait for the owner on the GUI thread).
class X11Clipboard : public QObject, public Clipboard
{
    Q_OBJECT

public:
    // Needs a QGuiApplication.
    explicit X11Clipboard(QObject *parent = nullptr);

    quint64 changeCount() const override { return m_changeCount; }
    std::shared_ptr<ClipboardSnapshot> snapshot() override;
    void setText(const QString &text) override;
    void setContents(const ClipboardContents &contents) override;

private:
    quint64 m_changeCount = 0;
};
