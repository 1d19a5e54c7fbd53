/*
 * Finds the test desktop's PulseAudio process and, through RAII guards, either freezes it or
 * steers new connections away from it.
 */
#include "tests/support/sound_server.h"

#include <QFile>

#include <signal.h>

pid_t SoundServer::pid()
{
    QFile file(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pid"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const pid_t pid = pid_t(file.readAll().trimmed().toLongLong(&ok));
    // An unparsable pid file also gives 0, which callers read as no server.
    return ok ? pid : 0;
}

SoundServerFreeze::SoundServerFreeze()
    : m_pid(SoundServer::pid())
{
    if (m_pid > 0 && ::kill(m_pid, SIGSTOP) != 0)
        m_pid = 0;
}

SoundServerFreeze::~SoundServerFreeze()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGCONT);
}

NoSoundServer::NoSoundServer()
    : m_server(qgetenv("PULSE_SERVER"))
{
    qputenv("PULSE_SERVER", "unix:/nonexistent/velmora/pulse/native");
}

NoSoundServer::~NoSoundServer()
{
    if (m_server.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", m_server);
}
