#pragma once

#include <QPoint>

class QQuickItem;

// Clicks through the X server (xdotool, XTEST) as a user does, then waits until
// this process has handled everything the click made happen: a pointer move
// sent right after the click is seen arriving, and X delivers in order. The
// point must lie on one of this process's windows.
//
//   QVERIFY(XPointer::click(picker));
//   QCOMPARE(picker->property("isOpen").toBool(), false);
namespace XPointer {

bool click(QPoint global);
// At a point of the item (its centre by default), once Qt Quick has placed it.
bool click(const QQuickItem *item, QPointF local = QPointF(-1, -1));
// Moves the pointer there and waits until this process has seen it.
bool moveTo(QPoint global);

} // namespace XPointer
