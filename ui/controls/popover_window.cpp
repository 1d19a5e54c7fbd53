/*
 * A popup window that takes the mouse and keyboard grabs once exposed, releases them when hidden,
 * and dismisses itself on a press outside its bounds, an Escape no item accepted, or its transient
 * parent being hidden. Every one of these paths goes through dismiss(), which hides and then emits
 * dismissed().
 */
#include "ui/controls/popover_window.h"

#include <QKeyEvent>
#include <QMouseEvent>

PopoverWindow::PopoverWindow(QWindow *parent)
    : QQuickWindow(parent)
{
    setFlags(Qt::Popup | Qt::FramelessWindowHint);
    connect(this, &QWindow::transientParentChanged, this, &PopoverWindow::followOwner);
}

void PopoverWindow::followOwner()
{
    // Dropping the previous owner's connection first keeps a former transient parent from
    // dismissing this window.
    disconnect(m_ownerVisibility);
    if (QWindow *owner = transientParent()) {
        m_ownerVisibility = connect(owner, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible && isVisible())
                dismiss();
        });
    }
}

void PopoverWindow::showEvent(QShowEvent *event)
{
    QQuickWindow::showEvent(event);
    requestActivate();
}

void PopoverWindow::exposeEvent(QExposeEvent *event)
{
    QQuickWindow::exposeEvent(event);
    // The X server grants a grab only on a window that is mapped.
    if (isExposed() && !m_grabbed) {
        // m_grabbed follows only the mouse grab's result; if that grab failed, the next expose
        // event tries both grabs again.
        m_grabbed = setMouseGrabEnabled(true);
        setKeyboardGrabEnabled(true);
    }
}

void PopoverWindow::hideEvent(QHideEvent *event)
{
    // Grabs are released before the base class handles the hide, and only when they were taken.
    if (m_grabbed) {
        setKeyboardGrabEnabled(false);
        setMouseGrabEnabled(false);
        m_grabbed = false;
    }
    QQuickWindow::hideEvent(event);
}

bool PopoverWindow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // The grab reports presses anywhere on the screen to this window.
        const auto *press = static_cast<QMouseEvent *>(event);
        // Press positions are local to this window, so any point outside 0..width by 0..height
        // lies outside the popover.
        if (!QRectF(QPointF(), size()).contains(press->position())) {
            dismiss();
            return true;
        }
        break;
    }
    case QEvent::KeyPress: {
        // Escape closes it unless an item inside used the key.
        const bool handled = QQuickWindow::event(event) && event->isAccepted();
        if (!handled && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            dismiss();
            return true;
        }
        return handled;
    }
    default:
        break;
    }
    return QQuickWindow::event(event);
}

void PopoverWindow::dismiss()
{
    hide();
    Q_EMIT dismissed();
}
