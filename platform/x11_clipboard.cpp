#include "platform/x11_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <utility>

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
        if (mode != QClipboard::Clipboard)
            return;
        if (std::exchange(m_clearEchoPending, false) && isEmpty())
            return;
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

bool X11Clipboard::isEmpty() const
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return !mime || std::none_of(mime->formats().cbegin(), mime->formats().cend(), isContentFormat);
}

void X11Clipboard::setText(const QString &text)
{
    auto *mime = new QMimeData;
    mime->setText(text);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

void X11Clipboard::setContents(const ClipboardContents &contents)
{
    if (contents.isEmpty()) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        const bool owned = clipboard->ownsClipboard();
        clipboard->clear(QClipboard::Clipboard);
        // Qt reports our own clear at once and again when the X server's notice
        // that the clipboard has no owner comes back; it is one change.
        m_clearEchoPending = owned;
        return;
    }
    auto *mime = new QMimeData;
    for (const ClipboardFormat &format : contents)
        mime->setData(format.mimeType, format.data);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}
