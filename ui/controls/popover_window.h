#pragma once

#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

// A popover in a frameless popup window of its own, for a control whose window
// has no room for it above or below: a Qt Quick Popup cannot leave its window.
// While shown it holds the pointer and the keyboard, as a menu does, so typing
// reaches it and a press anywhere outside it closes it (dismissed()). It also
// closes when the window it belongs to (transientParent) is hidden.
class PopoverWindow : public QQuickWindow
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit PopoverWindow(QWindow *parent = nullptr);

Q_SIGNALS:
    // Closed by a press outside it, Escape or its window going away.
    void dismissed();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void exposeEvent(QExposeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void dismiss();
    void followOwner();

    QMetaObject::Connection m_ownerVisibility;
    bool m_grabbed = false;
};
