#include "platform/x11/x11_clipboard.h"

#include "platform/x11/clipboard_snapshot.h"
#include "platform/x11/x11_selection_reader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

X11Clipboard::X11Clipboard(QObject *parent)
    : QObject(parent)
{
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            ++m_changeCount;
    });
}

std::shared_ptr<ClipboardSnapshot> X11Clipboard::snapshot()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->ownsClipboard()) {
        // Our own: Qt has it in memory.
        ClipboardContents contents;
        if (const QMimeData *mime = clipboard->mimeData(QClipboard::Clipboard)) {
            for (const QString &format : mime->formats())
                contents.append({format, mime->data(format)});
        }
        return std::make_shared<ClipboardSnapshot>(m_changeCount, std::move(contents));
    }
    QFuture<ClipboardContents> reading = QtConcurrent::run([](QPromise<ClipboardContents> &promise) {
        promise.addResult(readClipboardSelection({}, [&promise] { return promise.isCanceled(); }));
    });
    return std::make_shared<ClipboardSnapshot>(m_changeCount, std::move(reading));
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
