/*
 * Moves and clicks the real pointer by running xdotool, then waits in the event loop until this
 * application sees a MouseMove at a known global point. MoveWatch filters every event of the
 * application for that point. It is built before xdotool runs, so a move that arrives early is not
 * missed.
 */
#include "tests/support/x_pointer.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace {

// Notes whether a move to a point has reached any window of this process.
class MoveWatch : public QObject
{
public:
    // The filter is installed on the application, so moves to any window are seen until the
    // destructor removes it.
    explicit MoveWatch(QPoint target)
        : m_target(target)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~MoveWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool seen = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseMove &&
            static_cast<QMouseEvent *>(event)->globalPosition().toPoint() == m_target)
            seen = true;
        // Returning false passes every event on unchanged.
        return false;
    }

private:
    QPoint m_target;
};

bool xdotool(const QStringList &arguments)
{
    // This blocks until xdotool exits; a non-zero exit, or a failure to start, gives false.
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

QStringList moveArguments(QPoint to)
{
    return {QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())};
}

} // namespace

namespace XPointer {

bool moveTo(QPoint global)
{
    MoveWatch watch(global);
    // Gives up after 10 seconds.
    return xdotool(moveArguments(global)) && QTest::qWaitFor([&] { return watch.seen; }, 10000);
}

bool click(QPoint global)
{
    // A move away and back: the last one tells when the click has been handled.
    const QPoint after = global + QPoint(1, 0);
    // Example: a click at (200, 300) runs "mousemove 200 300 click 1 mousemove 201 300" and waits
    // for a move at (201, 300).
    MoveWatch watch(after);
    QStringList arguments = moveArguments(global);
    arguments << QStringLiteral("click") << QStringLiteral("1") << moveArguments(after);
    return xdotool(arguments) && QTest::qWaitFor([&] { return watch.seen; }, 10000);
}

bool click(const QQuickItem *item, QPointF local)
{
    // Waiting for polish lets the item's geometry settle before it is mapped to the screen.
    if (!item || !item->window() || !QQuickTest::qWaitForPolish(item->window()) || !item->isVisible())
        return false;
    // A negative x is the default point, meaning the centre: an 80×40 item gives (40, 20).
    if (local.x() < 0)
        local = QPointF(item->width() / 2, item->height() / 2);
    return click(item->mapToGlobal(local).toPoint());
}

} // namespace XPointer
