/*
 * Looks at this process's own sockets through system calls, so that a test can learn what has
 * arrived before the event loop reads it. socketOn finds a descriptor by its port numbers, and the
 * poll and ioctl helpers can then be given that descriptor; they take no bytes from it. failureOf
 * stands apart: it turns a thrown Error into its text and lets other exceptions through.
 */
#include "support/socketwaits.h"

#include "engine/error.h"

#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace veclan::test {

bool waitForReset(int fd)
{
    for (int i = 0; i < 100; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && (p.revents & (POLLERR | POLLHUP)))
            return true;
    }
    return false;
}

bool waitForInput(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 2000) > 0;
}

int waitingInput(int fd)
{
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

namespace {

quint16 portOf(const sockaddr_in &addr)
{
    return addr.sin_family == AF_INET ? ntohs(addr.sin_port) : 0;
}

} // namespace

int socketOn(quint16 port, quint16 peerPort)
{
    // The list is a snapshot: a descriptor closed since then fails getsockopt below and is
    // skipped.
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &entry : entries) {
        bool ok = false;
        const int fd = entry.toInt(&ok);
        int type = 0;
        socklen_t len = sizeof type;
        if (!ok || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
            continue;
        sockaddr_in local{};
        // The socket calls write the real length into len, so it is set again before each.
        len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) != 0 || portOf(local) != port)
            continue;
        if (peerPort == 0) {
            int listening = 0;
            len = sizeof listening;
            if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening)
                return fd;
            continue;
        }
        sockaddr_in peer{};
        len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0 && portOf(peer) == peerPort)
            return fd;
    }
    return -1;
}

QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace veclan::test
