#include "tests/e2e/velmora_process.h"

#include "tests/support/test_http_server.h"

#include <QDir>
#include <QFile>
#include <QTest>

VelmoraProcess::VelmoraProcess()
    : m_env(QProcessEnvironment::systemEnvironment())
{
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    m_env.insert(QStringLiteral("VELMORA_LOG_STDERR"), QStringLiteral("1"));
    m_env.insert(QStringLiteral("VELMORA_LOG_PRIVATE"), QStringLiteral("1"));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

VelmoraProcess::~VelmoraProcess()
{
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
    file.write(QStringLiteral("[General]\n%1\n").arg(m_settings.join(QLatin1Char('\n'))).toUtf8());
    file.close();
    m_process.setProcessEnvironment(m_env);
    m_process.start(QStringLiteral(VELMORA_BINARY), arguments);
    return m_process.waitForStarted(10000);
}

void VelmoraProcess::readOutput()
{
    m_log += QString::fromUtf8(m_process.readAll());
}

QString VelmoraProcess::log()
{
    readOutput();
    return m_log;
}

int VelmoraProcess::countLog(const QString &text)
{
    return int(log().count(text));
}

bool VelmoraProcess::waitForLog(const QString &text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!log().contains(text)) {
        if (timer.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
            return log().contains(text);
        QTest::qWait(20);
    }
    return true;
}

int VelmoraProcess::waitForExit(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_process.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    readOutput();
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
