#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// The test desktop's PulseAudio server (scripts/test-desktop.sh).
namespace SoundServer {

// Its process id, from the pid file the desktop script starts it with; 0 when
// there is none.
pid_t pid();

} // namespace SoundServer

// Stops the test desktop's sound server while alive (SIGSTOP): it keeps every
// connection open and answers nothing, as a hung server does. Continued when
// this goes.
class SoundServerFreeze
{
public:
    SoundServerFreeze();
    ~SoundServerFreeze();
    SoundServerFreeze(const SoundServerFreeze &) = delete;
    SoundServerFreeze &operator=(const SoundServerFreeze &) = delete;

    bool isActive() const { return m_pid > 0; }

private:
    pid_t m_pid = 0;
};

// Points this process's new sound-server connections at a server that does not
// exist while alive, as on a desktop whose sound server does not run.
class NoSoundServer
{
public:
    NoSoundServer();
    ~NoSoundServer();
    NoSoundServer(const NoSoundServer &) = delete;
    NoSoundServer &operator=(const NoSoundServer &) = delete;

private:
    QByteArray m_server;
};
