/*
 * Runs the clipboard_owner helper as a child process: start hands it each format as a mime=path
 * argument naming a file in a temporary directory, then waits for its "owned" line, and finish,
 * also run by the destructor, closes its input and ends it.
 */
#include "tests/support/clipboard_owner_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

ClipboardOwnerProcess::ClipboardOwnerProcess(QString program)
    : m_program(std::move(program))
{
}

ClipboardOwnerProcess::~ClipboardOwnerProcess()
{
    finish();
}

bool ClipboardOwnerProcess::start(const Formats &formats, const QStringList &stalled)
{
    QStringList arguments;
    for (qsizetype i = 0; i < formats.size(); ++i) {
        QFile file(m_dir.filePath(QString::number(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(formats[i].second) != formats[i].second.size())
            return false;
        arguments << formats[i].first + QLatin1Char('=') + file.fileName();
    }
    for (const QString &mimeType : stalled)
        arguments << mimeType + QStringLiteral("=stall");
    // Makes finish kill the helper without first waiting for it to exit.
    m_stalls = !stalled.isEmpty();
    m_process.start(m_program, arguments);
    if (!m_process.waitForStarted(10000))
        return false;
    // Read with the event loop running: the owner may ask this process for its
    // clipboard while it takes over.
    if (!QTest::qWaitFor([this] { return m_process.canReadLine(); }, 10000))
        return false;
    return m_process.readLine() == "owned\n";
}

bool ClipboardOwnerProcess::waitUntilAsked(const QString &mimeType, int timeoutMs)
{
    const QByteArray line = "asked " + mimeType.toUtf8() + '\n';
    return QTest::qWaitFor(
        [&] {
            // Output accumulates across calls, so a line already read during an earlier wait still
            // matches.
            m_output += m_process.readAll();
            return m_output.contains(line);
        },
        timeoutMs);
}

void ClipboardOwnerProcess::finish()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    // Without stalled formats, the helper gets up to 2 s to exit after its input closes;
    // otherwise, or on timeout, it is killed.
    if (m_stalls || !m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}
