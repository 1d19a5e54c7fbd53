/*
 * Runs the velmora executable as a child process with a private temporary config folder, writes
 * its settings to an ini file at start, and collects its merged output. readOutput appends new
 * text to the full log and splits complete lines, each stamped with its arrival time; the reading
 * methods call it first, so they see output whose signal has not yet been handled. waitForLog and
 * waitForExit run the event loop until a condition holds or the process stops. Settings and
 * environment take effect only if set before start.
 */
#include "tests/e2e/velmora_process.h"

#include "tests/support/event_loop_wait.h"
#include "tests/support/test_http_server.h"
#include "tests/support/timing.h"

#include <QDir>
#include <QFile>

// The binary comes from the argument if it is non-empty, else VELMORA_TEST_BINARY, else the
// build's VELMORA_BINARY.
VelmoraProcess::VelmoraProcess(const QString &binary)
    : m_binary(!binary.isEmpty() ? binary
               : qEnvironmentVariableIsSet("VELMORA_TEST_BINARY")
                   ? qEnvironmentVariable("VELMORA_TEST_BINARY")
                   : QStringLiteral(VELMORA_BINARY))
    , m_env(QProcessEnvironment::systemEnvironment())
{
    // Points the config home at the temporary folder, where start writes the ini file.
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    m_env.insert(QStringLiteral("VELMORA_LOG_STDERR"), QStringLiteral("1"));
    m_env.insert(QStringLiteral("VELMORA_LOG_PRIVATE"), QStringLiteral("1"));
    // With stderr merged into stdout, the log arrives through readyReadStandardOutput.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
}

VelmoraProcess::~VelmoraProcess()
{
    // Asks politely first, kills after 5 s, then waits again so the child is reaped.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

void VelmoraProcess::setSetting(const QString &key, const QString &value)
{
    m_settings.append(key + QLatin1Char('=') + value);
}

bool VelmoraProcess::start(const QStringList &arguments)
{
    QDir().mkpath(m_config.filePath(QStringLiteral("Velmora")));
    QFile file(m_config.filePath(QStringLiteral("Velmora/Velmora.ini")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Example: a single setting autoLaunch=false writes "[General]\nautoLaunch=false\n".
    file.write(QStringLiteral("[General]\n%1\n").arg(m_settings.join(QLatin1Char('\n'))).toUtf8());
    file.close();
    m_process.setProcessEnvironment(m_env);
    m_process.start(m_binary, arguments);
    return m_process.waitForStarted(10000);
}

void VelmoraProcess::readOutput()
{
    const QString text = QString::fromUtf8(m_process.readAll());
    if (text.isEmpty())
        return;
    // Every line completed by one read gets the same stamp; a trailing partial line waits and is
    // stamped when its newline arrives.
    const qint64 now = steadyNs();
    m_log += text;
    m_partialLine += text;
    qsizetype end;
    while ((end = m_partialLine.indexOf(QLatin1Char('\n'))) >= 0) {
        m_lines.append({m_partialLine.left(end), now});
        m_partialLine.remove(0, end + 1);
    }
}

QString VelmoraProcess::log()
{
    readOutput();
    return m_log;
}

QList<VelmoraProcess::LogLine> VelmoraProcess::lines()
{
    readOutput();
    return m_lines;
}

std::optional<qint64> VelmoraProcess::arrivalOf(const QString &text, qsizetype from)
{
    readOutput();
    for (qsizetype i = from; i < m_lines.size(); ++i) {
        if (m_lines[i].text.contains(text))
            return m_lines[i].arrivedNs;
    }
    return std::nullopt;
}

int VelmoraProcess::countLog(const QString &text)
{
    return int(log().count(text));
}

bool VelmoraProcess::waitForLog(const QString &text, int timeoutMs)
{
    // Also stops when the process ends, so a dead process does not use up the whole timeout.
    EventLoopWait([&] { return log().contains(text) || m_process.state() == QProcess::NotRunning; })
        .on(&m_process, &QProcess::readyReadStandardOutput)
        .on(&m_process, &QProcess::stateChanged)
        .wait(timeoutMs);
    return log().contains(text);
}

int VelmoraProcess::waitForExit(int timeoutMs)
{
    EventLoopWait([&] { return m_process.state() == QProcess::NotRunning; })
        .on(&m_process, &QProcess::stateChanged)
        .wait(timeoutMs);
    readOutput();
    // Returns -1 both while still running and after a crash exit.
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

void pointAt(VelmoraProcess &velmora, const TestHttpServer &service)
{
    velmora.setSetting(QStringLiteral("autoLaunch"), QStringLiteral("false"));
    velmora.setSetting(QStringLiteral("hasCompletedOnboarding"), QStringLiteral("true"));
    velmora.setEnv(QStringLiteral("VELMORA_SERVICE_BASE_URL"), service.origin());
    velmora.setEnv(QStringLiteral("VELMORA_SECURE_TOKEN_HOST"), service.origin());
}
