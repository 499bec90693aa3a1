/*
 * Keeps one socket and gathers what arrives on it, either by draining it without waiting or by
 * blocking until a deadline. Both ways read through the same receive step, which also notes the
 * arrival stamp, and both add to the same buffer. That buffer and the closed flag outlive a close
 * and start afresh with the next successful connect.
 */
#include "support/rawclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace veclan::test {

RawClient::~RawClient()
{
    close();
}

bool RawClient::connectTo(quint16 port, int receiveBuffer)
{
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    // Set before connecting, because the window offered to the peer is settled during the
    // handshake.
    if (receiveBuffer > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Without this the system may hold back a small send to merge it with a later one.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close();
        return false;
    }
    received_.clear();
    peerClosed_ = false;
    return true;
}

quint16 RawClient::localPort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

bool RawClient::send(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // The flag turns a broken connection into an error return instead of a SIGPIPE that would
        // end the test program. The call may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

const QByteArray &RawClient::poll()
{
    char buf[65536];
    while (fd_ >= 0 && !peerClosed_) {
        const ssize_t n = receive(buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buf, n);
            continue;
        }
        // A return of 0 is the peer's orderly end, and a real error such as a reset counts as
        // closed too. Having nothing to read, or being interrupted by a signal, only ends this
        // round.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            peerClosed_ = true;
        break;
    }
    return received_;
}

QByteArray RawClient::readExactly(int n, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole read, so bytes that trickle in do not extend the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QByteArray out;
    char buf[4096];
    while (out.size() < n && fd_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        // A timeout or an interrupted wait goes back to the top, where the time left is worked out
        // again.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        // Asks for no more than is missing, so later bytes stay in the socket for the next read:
        // for 5000 bytes, at most 4096 and then the rest.
        const ssize_t got = receive(buf, std::min<size_t>(sizeof buf, static_cast<size_t>(n - out.size())), 0);
        if (got <= 0)
            break;
        out.append(buf, got);
    }
    received_.append(out);
    return out;
}

bool RawClient::enableTimestamps()
{
    const int one = 1;
    return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) == 0;
}

// Uses recvmsg because the kernel delivers the stamp as control data beside the bytes. A read that
// fails or meets the end leaves the earlier stamp in place.
long RawClient::receive(char *buffer, std::size_t size, int flags)
{
    iovec io{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &m, flags);
    if (n <= 0)
        return n;
    // Cleared first, so that a read without a stamp does not show the one before it.
    lastTimestamp_ = 0;
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t{};
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            // Widened before multiplying, so 2 s and 5 ns become 2000000005.
            lastTimestamp_ = qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
        }
    }
    return n;
}

bool RawClient::peerClosed()
{
    poll();
    return peerClosed_;
}

void RawClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Marks the socket as gone, so closing again, or destroying the client after a reset, does
    // nothing.
    fd_ = -1;
}

void RawClient::reset()
{
    if (fd_ < 0)
        return;
    // Lingering with a time of zero makes the close drop unsent data and send RST.
    const linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
}

} // namespace veclan::test
