/*
 * Each live capture pushes itself onto a global chain through s_active and m_outer and installs
 * one shared handler. That handler appends every message to every capture in the chain. Captures
 * must end in reverse order of creation, since the destructor restores the handler and chain head
 * it replaced.
 */
#include "tests/support/log_capture.h"

#include "platform/core/log.h"

#include <QMutexLocker>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<LogCapture *> s_active{nullptr};
}

LogCapture::LogCapture()
{
    m_outer = s_active.exchange(this);
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    s_active.store(m_outer);
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QString category = QString::fromUtf8(context.category ? context.category : "default");
    // Strips the 16-character prefix so categories match the short names the tests pass.
    if (category.startsWith(QLatin1String("com.velmora.app.")))
        category = category.mid(16);
    // Falls back to the full message when no shown text is set for the message being logged.
    const QString shown = vlog::currentShownText().isNull() ? message : vlog::currentShownText();
    if (qEnvironmentVariableIntValue("VELMORA_TEST_LOG") == 1)
        std::fprintf(stderr, "  [%s] %s\n", qUtf8Printable(category), qUtf8Printable(message));
    // The previous handler is not called, so lines reach stderr only through the echo above. Each
    // capture locks its own mutex because messages may arrive from any thread.
    for (LogCapture *capture = s_active.load(); capture; capture = capture->m_outer) {
        QMutexLocker lock(&capture->m_mutex);
        capture->m_lines.append({type, category, message, shown});
    }
}

QList<LogCapture::Line> LogCapture::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

QStringList LogCapture::messages(const QString &category) const
{
    QStringList out;
    for (const Line &line : lines()) {
        if (category.isEmpty() || line.category == category)
            out.append(line.message);
    }
    return out;
}

int LogCapture::count(const QString &message, const QString &category) const
{
    int n = 0;
    for (const Line &line : lines()) {
        if (line.message == message && (category.isEmpty() || line.category == category))
            ++n;
    }
    return n;
}

bool LogCapture::has(QtMsgType type, const QString &category, const QString &message) const
{
    for (const Line &line : lines()) {
        if (line.type == type && line.category == category && line.message == message)
            return true;
    }
    return false;
}

QString LogCapture::dump() const
{
    QStringList out;
    for (const Line &line : lines())
        out.append(QStringLiteral("[%1] %2").arg(line.category, line.message));
    return out.join(QLatin1Char('\n'));
}

void LogCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}
