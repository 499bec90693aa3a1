/*
 * Holds the three TCP connections to the controller and moves bytes over them, reporting what
 * happens to a trace if one is set. Connecting tries again until a deadline; after that the caller
 * waits for readable ports, drains them and sends. The sockets are non-blocking, so waiting is
 * done in poll with the timeout given at construction. Descriptors, port numbers and the two flags
 * that keep an end from being traced twice are arrays sharing one index per port.
 */
#include "probe/portlink.h"

#include "probe/failure.h"
#include "probe/probetrace.h"
#include "probe/translate.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace veclan::probe {

namespace {

std::string systemError(int code)
{
    return std::strerror(code);
}

// The enumerator's number is used directly as an array index, so the order P5, P6, P7 must match
// the port arrays and the list of names.
int index(Port port)
{
    return static_cast<int>(port);
}

// Connects without blocking longer than the timeout: a host that drops packets would
// otherwise hold the probe for the system's minutes.
int connectWithin(const addrinfo &ai, int timeoutMs, int &error)
{
    // The socket stays non-blocking after the connect, which is why send() has to handle a full
    // send buffer.
    const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            ai.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // EINPROGRESS is the normal start of a non-blocking connect. One that succeeds at once takes
    // the same way on, as its socket is writable straight away.
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) < 0 && errno != EINPROGRESS) {
        error = errno;
        ::close(fd);
        return -1;
    }
    pollfd pfd{fd, POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&pfd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // A writable socket only says that the attempt has ended; SO_ERROR says how. On success it
    // also overwrites with 0 whatever error an earlier try left in the caller's variable.
    socklen_t len = sizeof error;
    if (ready <= 0) {
        // No event within the time becomes ETIMEDOUT, which worthRetrying() accepts.
        error = ready == 0 ? ETIMEDOUT : errno;
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) {
        error = errno;
    }
    // That is no controller: the connect counts as refused.
    if (error == 0 && connectedToItself(fd))
        error = ECONNREFUSED;
    if (error != 0) {
        ::close(fd);
        return -1;
    }
    // Acknowledgements are single bytes that must go at once; Nagle would hold them back
    // behind the previous one and add the delay to every answer time the probe measures.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Nothing listens there yet, or the listener is busy: another try may find it.
bool worthRetrying(int error)
{
    // Other errors, such as an unreachable network, end the attempts at once instead of using up
    // the timeout.
    return error == ECONNREFUSED || error == ECONNRESET || error == ECONNABORTED || error == EAGAIN
           || error == ETIMEDOUT;
}

constexpr std::chrono::milliseconds kRetryPause{50};

// The %g form drops trailing zeros: 10000 ms reads "10 s" and 1500 ms reads "1.5 s".
std::string seconds(std::chrono::milliseconds span)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(span.count()) / 1000.0);
    return arg(tr("%1 s"), {text});
}

} // namespace

// TCP allows a socket to connect to itself: when nobody listens on a local port and the system
// happens to pick that same port as the source, the connect succeeds. Both ends then have the same
// address, and the probe would read back its own bytes. If either address cannot be had, the
// answer is false.
bool connectedToItself(int fd)
{
    sockaddr_storage self{}, peer{};
    socklen_t selfLen = sizeof self, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&self), &selfLen) != 0
        || ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLen) != 0)
        return false;
    return selfLen == peerLen && std::memcmp(&self, &peer, selfLen) == 0;
}

const char *portName(Port port)
{
    static const char *const names[] = {"P5", "P6", "P7"};
    return names[index(port)];
}

PortLink::PortLink(std::string host, std::array<std::uint16_t, 3> ports,
                   std::chrono::milliseconds timeout)
    : host_(std::move(host)), ports_(ports), timeout_(timeout)
{
}

PortLink::~PortLink()
{
    // A port never connected, or lost in a failed reconnect, holds a negative descriptor and is
    // passed over. The trace gets a closing line only where no end was noted before.
    for (Port port : {Port::P5, Port::P6, Port::P7}) {
        const int fd = fds_[index(port)];
        if (fd < 0)
            continue;
        if (trace_ && !ended_[index(port)] && !closed_[index(port)])
            trace_->closed(port);
        ::close(fd);
    }
}

std::string PortLink::where(Port port) const
{
    return arg(tr("%1 at %2:%3"), {portName(port), host_, std::to_string(ports_[index(port)])});
}

// Returns a connected descriptor, which the caller must store and later close. The name is
// resolved once, before the deadline is set, so a failing lookup is not tried again.
int PortLink::connectOne(Port port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const std::string service = std::to_string(ports_[index(port)]);
    if (const int rc = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &list); rc != 0)
        unreachable(arg(tr("cannot resolve %1: %2"), {host_, ::gai_strerror(rc)}));
    // The controller may not listen yet: started after the probe, or still opening its
    // servers. A refused connect is tried again until the timeout has passed.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    int error = 0;
    int fd = -1;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Kept at 1 or more because time may have run out during the last round, and poll takes a
        // negative timeout as waiting forever.
        const int leftMs = static_cast<int>(std::max<long long>(1, left.count()));
        // Tries the resolved addresses in order and stops at the first that connects; if none
        // does, error holds the result of the last one tried.
        for (addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next)
            fd = connectWithin(*ai, leftMs, error);
        // The time left was measured before this round. With 50 ms or less there is no room for
        // another pause, so a timeout of 50 ms gives exactly one round.
        if (fd >= 0 || !worthRetrying(error) || left <= kRetryPause)
            break;
        std::this_thread::sleep_for(kRetryPause);
    }
    ::freeaddrinfo(list);
    if (fd < 0)
        unreachable(arg(tr("cannot connect to %1: %2 (tried for %3). Is the controller running, and are the ports right?"),
                        {where(port), systemError(error), seconds(timeout_)}));
    // The flags describe the old connection; left set after a reconnect, they would keep the new
    // one's end out of the trace.
    ended_[index(port)] = false;
    closed_[index(port)] = false;
    if (trace_)
        trace_->connected(port, ports_[index(port)]);
    return fd;
}

void PortLink::connectAll()
{
    // A descriptor is stored as soon as it is there, so the destructor closes P5 and P6 even if P7
    // fails.
    for (Port port : {Port::P5, Port::P6, Port::P7})
        fds_[index(port)] = connectOne(port);
}

void PortLink::reconnect(Port port)
{
    int &fd = fds_[index(port)];
    if (fd >= 0 && trace_ && !ended_[index(port)] && !closed_[index(port)])
        trace_->closed(port);
    if (fd >= 0)
        ::close(fd);
    // Cleared before connecting, so that an exception on the way does not leave the destructor a
    // closed number, which the system may have given to something else.
    fd = -1;
    fd = connectOne(port);
}

// Shuts down only the sending side: the descriptor stays open and what the controller still sends
// can be read. The flag keeps the destructor and reconnect() from tracing the closing again.
void PortLink::closeWrite(Port port)
{
    ::shutdown(fds_[index(port)], SHUT_WR);
    if (trace_)
        trace_->closed(port);
    closed_[index(port)] = true;
}

// Returns false when the timeout passes with nothing to report on the three ports.
bool PortLink::wait(std::array<bool, 3> &readable)
{
    std::array<pollfd, 3> pfds{};
    for (int i = 0; i < 3; ++i)
        pfds[i] = pollfd{fds_[i], POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(pfds.data(), pfds.size(), static_cast<int>(timeout_.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        const std::string reason = systemError(errno);
        unreachable(arg(tr("poll failed: %1"), {reason}));
    }
    // A hang-up or an error counts as readable too, so that the following read finds it and
    // reports it.
    for (int i = 0; i < 3; ++i)
        readable[i] = (pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return ready > 0;
}

// Appends what has arrived and does not wait for more. False means the controller has closed its
// side; bytes received before that are already in the vector, so the caller has to use them even
// then.
bool PortLink::readAvailable(Port port, std::vector<std::uint8_t> &into)
{
    // One recv normally empties the queue; only a full buffer calls for another.
    for (;;) {
        const ssize_t n = ::recv(fds_[index(port)], buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n > 0) {
            into.insert(into.end(), buffer_.begin(), buffer_.begin() + n);
            if (trace_)
                trace_->received(port, std::span(buffer_.data(), static_cast<std::size_t>(n)));
        }
        if (n == 0) {
            // A port at its end goes on reading as ended; the exchange lets only the first such
            // read reach the trace.
            if (trace_ && !std::exchange(ended_[index(port)], true))
                trace_->disconnected(port);
            return false;
        }
        if (n < 0) {
            // Nothing there at the moment is no failure: the connection is still open, so the
            // result is true.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return true;
            const std::string reason = systemError(errno);
            unreachable(arg(tr("reading %1: %2"), {where(port), reason}));
        }
        // A read that does not fill the buffer has taken what was waiting. One that fills it
        // exactly may have left more, so the loop goes round again.
        if (static_cast<std::size_t>(n) < buffer_.size())
            return true;
    }
}

void PortLink::send(Port port, std::span<const std::uint8_t> bytes)
{
    const int fd = fds_[index(port)];
    // Traced before the bytes go out, so in the trace an acknowledgement stands ahead of the
    // answer it brings.
    if (trace_)
        trace_->sent(port, bytes);
    while (!bytes.empty()) {
        // May take only part of the bytes, and the loop then goes on with the rest. MSG_NOSIGNAL
        // turns a closed connection into an error code instead of a SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The send buffer is full because the controller is not reading. This waits for room,
            // for one timeout at most, before giving up.
            pollfd pfd{fd, POLLOUT, 0};
            if (::poll(&pfd, 1, static_cast<int>(timeout_.count())) > 0)
                continue;
            unreachable(arg(tr("the controller takes nothing on %1"), {where(port)}));
        }
        const std::string reason = systemError(errno);
        unreachable(arg(tr("sending on %1: %2"), {where(port), reason}));
    }
}

} // namespace veclan::probe
