/*
 * Walks /proc/self/fd and handles each socket number by duplicating it into a descriptor of our
 * own through this process's pidfd. It then checks that the copy is a TCP stream to the url's port
 * and address, and turns TCP_NODELAY on if it is off. TakenDescriptor closes each copy when it
 * goes out of scope, before the next entry is read.
 */
#include "platform/net/tcp_low_delay.h"

#include <QHostAddress>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// This process as a pidfd, made on first use; -1 where the kernel has none.
int ownProcess()
{
    // A static local, so pidfd_open runs once. A failure (-1) is kept as well, and later calls
    // return -1 without trying again.
    static const int pidfd = int(syscall(SYS_pidfd_open, getpid(), 0));
    return pidfd;
}

// A descriptor of our own for the file behind one of this process's numbers.
class TakenDescriptor
{
public:
    // errno is captured right after the syscall, before anything else can change it. The caller
    // uses it to tell EBADF from other refusals.
    TakenDescriptor(int pidfd, int number)
        : m_fd(int(syscall(SYS_pidfd_getfd, pidfd, number, 0)))
        , m_error(m_fd < 0 ? errno : 0)
    {
    }
    ~TakenDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TakenDescriptor(const TakenDescriptor &) = delete;
    TakenDescriptor &operator=(const TakenDescriptor &) = delete;

    int fd() const { return m_fd; }
    int error() const { return m_error; }

private:
    int m_fd;
    int m_error;
};

bool isConnectionTo(int fd, quint16 port, const QHostAddress &address)
{
    struct stat info {
    };
    int type = 0;
    socklen_t length = sizeof(type);
    // Rules out files, pipes and datagram sockets before asking for a peer.
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode) ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_storage peer{};
    length = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 ||
        (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
        return false;
    const quint16 peerPort =
        ntohs(peer.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in &>(peer).sin_port
                                        : reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
    if (peerPort != port)
        return false;
    return address.isNull() || address.isEqual(QHostAddress(reinterpret_cast<const sockaddr *>(&peer)),
                                               QHostAddress::TolerantConversion);
}

} // namespace

void setLowDelayOnConnectionsTo(const QUrl &url)
{
    const int pidfd = ownProcess();
    if (pidfd < 0)
        return;
    const quint16 port = quint16(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    const QHostAddress address(url.host());
    DIR *descriptors = opendir("/proc/self/fd");
    if (!descriptors)
        return;
    const int listing = dirfd(descriptors);
    while (const dirent *entry = readdir(descriptors)) {
        char *end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", along with any non-numeric name, the directory's own descriptor and
        // the pidfd.
        if (end == entry->d_name || *end != '\0' || number == listing || number == pidfd)
            continue;
        // Reading the link touches no descriptor; only sockets are worth taking.
        char target[64] = {};
        if (readlinkat(listing, entry->d_name, target, sizeof(target) - 1) <= 0 ||
            std::strncmp(target, "socket:", 7) != 0)
            continue;
        const TakenDescriptor taken(pidfd, int(number));
        if (taken.fd() < 0) {
            if (taken.error() == EBADF)
                continue; // closed meanwhile
            break;        // not allowed here (no ptrace rights, an old kernel)
        }
        if (!isConnectionTo(taken.fd(), port, address))
            continue;
        int on = 0;
        socklen_t length = sizeof(on);
        // The option is written only when it reads back as off.
        if (getsockopt(taken.fd(), IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && !on) {
            on = 1;
            setsockopt(taken.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        }
    }
    closedir(descriptors);
}
