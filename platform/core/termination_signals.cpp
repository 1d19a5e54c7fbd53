#include "platform/core/termination_signals.h"

#include "platform/core/log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT};

// The write end of the pipe, for the handler; -1 while no instance exists.
volatile sig_atomic_t s_writeEnd = -1;
struct sigaction s_previous[std::size(handledSignals)];

// Async-signal-safe: one byte naming the signal, read on the main thread.
void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (s_writeEnd >= 0) {
        // When the pipe is full, a byte already in it will wake the main thread.
        [[maybe_unused]] const ssize_t written = ::write(s_writeEnd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    Q_ASSERT(s_writeEnd < 0);
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        vlog::error(lcApp, "Cannot watch for termination signals: %s",
                    vlog::Public{QString::fromLocal8Bit(strerror(errno))});
        return;
    }
    s_writeEnd = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(handledSignals); ++i)
        sigaction(handledSignals[i], &action, &s_previous[i]);
}

TerminationSignals::~TerminationSignals()
{
    if (m_pipe[0] < 0)
        return;
    for (size_t i = 0; i < std::size(handledSignals); ++i)
        sigaction(handledSignals[i], &s_previous[i], nullptr);
    s_writeEnd = -1;
    delete m_notifier; // before its descriptor closes
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void TerminationSignals::quitApplicationOnTermination()
{
    auto *watcher = new TerminationSignals(QCoreApplication::instance());
    connect(watcher, &TerminationSignals::received, QCoreApplication::instance(), &QCoreApplication::quit,
            Qt::QueuedConnection);
}

void TerminationSignals::readSignal()
{
    unsigned char byte = 0;
    while (::read(m_pipe[0], &byte, 1) == 1) {
        const int signalNumber = byte;
        // Should the way out hang, the next signal ends the process as it would have.
        for (int handled : handledSignals)
            std::signal(handled, SIG_DFL);
        vlog::info(
            lcApp, "Received %s - quitting",
            vlog::Public{signalNumber == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT")});
        Q_EMIT received(signalNumber);
    }
}
