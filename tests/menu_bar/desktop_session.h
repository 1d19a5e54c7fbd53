#pragma once

#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QtQuickTest/quicktest.h>

// What the tray tests do on the test desktop: run its tools while the event
// loop keeps serving (a clipboard read needs us to answer), and click as the
// user would, through the X server.
namespace DesktopSession {

// The tool's output; the event loop runs meanwhile.
inline QByteArray run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    if (!process.waitForStarted(5000) || (process.state() != QProcess::NotRunning && !finished.wait(20000))) {
        qWarning("%s did not finish", qPrintable(program));
        process.kill();
        process.waitForFinished();
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

// Starts openbox in process and waits until it manages the screen.
inline bool startWindowManager(QProcess &process)
{
    process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!process.waitForStarted()) {
        qWarning("openbox is missing: run scripts/install-deps.sh");
        return false;
    }
    return QTest::qWaitFor([] {
        return run(QStringLiteral("xprop"),
                   {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
            .contains("window id");
    });
}

// Starts trayer, an XEmbed tray host, as a 120 × 32 panel at the top right
// of the screen. Icons dock once it has claimed the tray, later.
inline bool startTrayHost(QProcess &process)
{
    process.start(QStringLiteral("trayer"),
                  {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                   QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                   QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                   QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("true"),
                   QStringLiteral("--transparent"), QStringLiteral("false"), QStringLiteral("--tint"),
                   QStringLiteral("0x2b2e33")});
    if (!process.waitForStarted()) {
        qWarning("trayer is missing: run scripts/install-deps.sh");
        return false;
    }
    return true;
}

// A left click at a point of the screen.
inline bool clickAt(QPoint global)
{
    int status = 0;
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
         QStringLiteral("click"), QStringLiteral("1")},
        &status);
    return status == 0;
}

// A left click at a point of an item (its centre by default) in its window.
inline bool click(const QQuickItem *item, QPointF local = QPointF(-1, -1))
{
    if (!item || !item->window() || !QQuickTest::qWaitForPolish(item->window()) || !item->isVisible())
        return false;
    if (local.x() < 0)
        local = QPointF(item->width() / 2, item->height() / 2);
    return clickAt(item->window()->mapToGlobal(item->mapToScene(local).toPoint()));
}

} // namespace DesktopSession
