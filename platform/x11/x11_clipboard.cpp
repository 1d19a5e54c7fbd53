#include "platform/x11/x11_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

// Names of the selection protocol itself and Qt's in-process image alias, which
// Qt lists beside the real formats; they are not content.
bool isContentFormat(const QString &format)
{
    static const QStringList protocol = {
        QStringLiteral("TARGETS"),         QStringLiteral("MULTIPLE"),
        QStringLiteral("TIMESTAMP"),       QStringLiteral("SAVE_TARGETS"),
        QStringLiteral("DELETE"),          QStringLiteral("INSERT_SELECTION"),
        QStringLiteral("INSERT_PROPERTY"), QStringLiteral("application/x-qt-image"),
    };
    return !format.isEmpty() && !protocol.contains(format);
}

} // namespace

X11Clipboard::X11Clipboard(QObject *parent)
    : QObject(parent)
{
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            ++m_changeCount;
    });
}

ClipboardContents X11Clipboard::contents() const
{
    ClipboardContents contents;
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime)
        return contents;
    for (const QString &format : mime->formats()) {
        if (isContentFormat(format))
            contents.append({format, mime->data(format)});
    }
    return contents;
}

void X11Clipboard::setText(const QString &text)
{
    auto *mime = new QMimeData;
    mime->setText(text);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

void X11Clipboard::setContents(const ClipboardContents &contents)
{
    // Empty contents are owned too, with no format: giving the clipboard up
    // instead would come back from the X server as a second change.
    auto *mime = new QMimeData;
    for (const ClipboardFormat &format : contents)
        mime->setData(format.mimeType, format.data);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}
