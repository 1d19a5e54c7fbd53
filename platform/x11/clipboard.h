#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// One format the clipboard offers, as a MIME type and its bytes.
struct ClipboardFormat {
    QString mimeType;
    QByteArray data;

    friend bool operator==(const ClipboardFormat &, const ClipboardFormat &) = default;
};

// Everything the clipboard holds, in the order its owner offers it; empty when
// the clipboard is empty.
using ClipboardContents = QList<ClipboardFormat>;

class ClipboardSnapshot;

// The desktop's clipboard (on X11 the CLIPBOARD selection). Main thread only.
class Clipboard
{
public:
    virtual ~Clipboard() = default;

    // Rises with every change of the clipboard, ours and other applications'.
    virtual quint64 changeCount() const = 0;
    // Starts reading what the clipboard holds, without waiting for its owner:
    // the plain text first and always, then the other formats while each is
    // within the size limits and the owner answers in time.
    virtual std::shared_ptr<ClipboardSnapshot> snapshot() = 0;
    // Replaces whatever the clipboard holds with the text.
    virtual void setText(const QString &text) = 0;
    // Replaces whatever the clipboard holds; empty contents leave it empty
    // (offering no format).
    virtual void setContents(const ClipboardContents &contents) = 0;
};
