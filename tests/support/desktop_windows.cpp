/*
 * Drives windows of other processes on the X desktop through two command-line tools: xdotool, and
 * ImageMagick's import for screenshots. Every tool call goes through run(), which returns the
 * tool's trimmed standard output. Window ids come back from xdotool searches as lines of text, and
 * callers pass them back to it as they are. named() anchors the title so that only exact matches
 * count, and waitFor and waitForNone poll it every 50 ms while running the event loop. geometry()
 * parses xdotool's key=value output, and trayIconOf() uses it to pick a small window near the top
 * of the screen.
 */
#include "tests/support/desktop_windows.h"

#include "tests/support/view_harness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace DesktopWindows {

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // waitForFinished gives up after 20 seconds, but the output is still read, so a hung tool
    // yields partial or empty text instead of blocking the test.
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments);
}

QStringList named(const QString &title)
{
    // xdotool treats --name as a regular expression, so the title is escaped and wrapped in ^...$.
    // Without this, "Settings (1)" would read its parentheses as a group and also match longer
    // titles.
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString waitFor(const QString &title, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The loop is a do-while, so the search runs at least once and a timeout of 0 still finds a
    // window that is already visible.
    do {
        if (const QStringList windows = named(title); !windows.isEmpty())
            return windows.first();
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    return {};
}

bool waitForNone(const QString &title, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!named(title).isEmpty()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

QRect geometry(const QString &window)
{
    // "WINDOW=..\nX=..\nY=..\nWIDTH=..\nHEIGHT=..\nSCREEN=.."
    const QStringList lines =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
            .split(QLatin1Char('\n'));
    QHash<QString, int> values;
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq > 0 skips lines with no '=' and lines that start with one. A missing key reads as 0
        // through QHash::value, so a failed call yields an empty rect.
        if (eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1).toInt());
    }
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                 values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
}

QImage grab(const QString &window)
{
    // The temporary directory and its PNG are deleted when dir goes out of scope, which is after
    // QImage has loaded the file. A failed import yields a null image.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("window.png"));
    run(QStringLiteral("import"), {QStringLiteral("-window"), window, file});
    return QImage(file);
}

void saveScreenshot(const QString &window, const QString &name)
{
    const QString dir = ViewHarness::screenshotDir();
    QDir().mkpath(dir);
    grab(window).save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

QRect trayIconOf(qint64 pid)
{
    const QStringList windows = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--pid"), QString::number(pid)})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &window : windows) {
        const QRect place = geometry(window);
        // The first window in xdotool's order that fits wins. For example, a 24×24 window at
        // (1800, 4) qualifies, while a 400×300 dialog does not.
        if (!place.isEmpty() && place.width() <= 64 && place.height() <= 64 && place.top() < 32)
            return place;
    }
    return {};
}

QString focused()
{
    return xdotool({QStringLiteral("getwindowfocus")});
}

void click(QPoint onScreen)
{
    xdotool({QStringLiteral("mousemove"), QString::number(onScreen.x()), QString::number(onScreen.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

void key(const QString &keys)
{
    xdotool({QStringLiteral("key"), keys});
}

} // namespace DesktopWindows
