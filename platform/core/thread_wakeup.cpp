#include "platform/core/thread_wakeup.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

ThreadWakeup::ThreadWakeup(QObject *parent)
    : QObject(parent)
{
    m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ThreadWakeup::drain);
}

ThreadWakeup::~ThreadWakeup()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void ThreadWakeup::wake() noexcept
{
    if (m_fd < 0) {
        // No eventfd: fall back to a posted call, which allocates.
        QMetaObject::invokeMethod(this, &ThreadWakeup::woken, Qt::QueuedConnection);
        return;
    }
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) still leaves the descriptor readable, so the wake is not lost.
    [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
}

void ThreadWakeup::drain()
{
    std::uint64_t count = 0;
    if (::read(m_fd, &count, sizeof count) == sizeof count && count > 0)
        Q_EMIT woken();
}
