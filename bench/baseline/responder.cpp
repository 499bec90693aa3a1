#include "responder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace veclan::bench {

namespace {

constexpr int kP5 = 0, kP6 = 1, kP7 = 2;
constexpr std::uint8_t kInitP5[] = {0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x4F};
constexpr std::uint8_t kInitP6[] = {0x00};
constexpr std::uint8_t kInitP7[] = {0x00, 0x00};
constexpr std::uint8_t kPulse[] = {0x60, 0x70};
constexpr int kPulsesPerFrame = 39;

// A frame's 39 pulses as one write: the order on the wire is the controller's, only the
// number of system calls differs.
const std::array<std::uint8_t, 2 * kPulsesPerFrame> kFramePulses = [] {
    std::array<std::uint8_t, 2 * kPulsesPerFrame> pulses{};
    for (std::size_t i = 0; i < pulses.size(); i += 2) {
        pulses[i] = kPulse[0];
        pulses[i + 1] = kPulse[1];
    }
    return pulses;
}();

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void noDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

} // namespace

Responder::Responder(ResponderOptions options, std::vector<std::uint8_t> image)
    : options_(std::move(options)), romBuf_(kRomBufSize, 0)
{
    std::copy(image.begin(), image.end(), romBuf_.begin());
    blockCount_ = static_cast<std::uint8_t>((image.size() + kBlockSize - 1) / kBlockSize);
    plan_ = planTransfer(romBuf_, blockCount_, 0);
}

Responder::~Responder()
{
    for (int fd : listeners_)
        if (fd >= 0)
            ::close(fd);
    for (int fd : clients_)
        if (fd >= 0)
            ::close(fd);
}

void Responder::listen()
{
    std::array<unsigned, 3> bound{};
    for (int i = 0; i < 3; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail("socket");
        listeners_[i] = fd;
        // Benchmark runs follow each other on the same ports.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(options_.ports[i]);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
            fail("bind port " + std::to_string(options_.ports[i]));
        if (::listen(fd, 5) < 0)
            fail("listen");
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        bound[i] = ntohs(addr.sin_port);
    }
    std::printf("listening %u,%u,%u\n", bound[0], bound[1], bound[2]);
    std::fflush(stdout);
}

void Responder::writeAll(int fd, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("send");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void Responder::sendInit()
{
    writeAll(clients_[kP5], kInitP5, sizeof kInitP5);
    writeAll(clients_[kP6], kInitP6, sizeof kInitP6);
    writeAll(clients_[kP7], kInitP7, sizeof kInitP7);
    linkState_ = 0;
}

void Responder::sendPulse()
{
    writeAll(clients_[kP5], kPulse, sizeof kPulse);
}

void Responder::sendFrame()
{
    const bool faulty = framesSent_ == options_.faultFrame;
    PlannedFrame frame = plan_[next_];
    if (faulty && options_.fault == Fault::Order && next_ + 1 < plan_.size())
        frame = plan_[next_ + 1];
    if (faulty) {
        switch (options_.fault) {
        case Fault::Checksum:
            frame.bytes[38] = static_cast<std::uint8_t>(frame.bytes[38] + 1);
            break;
        case Fault::Tag: // the checksum still fits, so only the tag is wrong
            frame.bytes[5] = static_cast<std::uint8_t>(frame.bytes[5] + 1);
            frame.bytes[38] = static_cast<std::uint8_t>(frame.bytes[38] + 1);
            break;
        case Fault::LeadIn:
            frame.bytes[3] = 0xE7;
            break;
        case Fault::Late: {
            const timespec pause{0, 50'000'000};
            ::nanosleep(&pause, nullptr);
            break;
        }
        default:
            break;
        }
    }
    // A strobe-early frame never sends its last byte, so its last strobe finds nothing,
    // however quickly the client reads.
    const std::size_t size = faulty && options_.fault == Fault::StrobeEarly ? kFrameSize - 1 : kFrameSize;
    writeAll(clients_[kP6], frame.bytes.data(), size);
    writeAll(clients_[kP5], kFramePulses.data(), kFramePulses.size());
    sendPos_ = plan_[next_].sendPosAfter;
    ++next_;
    ++framesSent_;
    ackCount_ = 0;
}

// The controller's state machine, one acknowledgement at a time. True once the transfer has
// ended.
bool Responder::onAck()
{
    switch (linkState_) {
    case 0: {
        const std::uint8_t high = kPulse[1], handshake = 0x55;
        writeAll(clients_[kP5], &high, 1);
        writeAll(clients_[kP6], &handshake, 1);
        sendPulse();
        linkState_ = 1;
        return false;
    }
    case 1:
    case 2:
        sendPulse();
        linkState_ = linkState_ == 1 ? 2 : 13;
        return false;
    case 13:
        linkState_ = 3;
        sendFrame();
        return false;
    default:
        if (++ackCount_ < kPulsesPerFrame)
            return false;
        if (next_ == plan_.size())
            return true;
        sendFrame();
        return false;
    }
}

// Only with reconnects allowed: a closed P7 is taken as the controller takes it, with a new
// client, a new initialisation and the transfer going on from SendPos.
bool Responder::waitForAcks()
{
    std::array<pollfd, 2> pfds{pollfd{clients_[kP5], POLLIN, 0}, pollfd{clients_[kP7], POLLIN, 0}};
    if (::poll(pfds.data(), pfds.size(), -1) < 0) {
        if (errno == EINTR)
            return false;
        fail("poll");
    }
    // Acknowledgements first: a client that leaves after its last one closes P7 as well, and
    // that close must not be taken for a reconnect before the transfer's end has been seen.
    if (pfds[0].revents != 0)
        return true;
    if (pfds[1].revents != 0) {
        std::uint8_t sink[64];
        if (::read(clients_[kP7], sink, sizeof sink) <= 0) {
            ::close(clients_[kP7]);
            clients_[kP7] = ::accept4(listeners_[kP7], nullptr, nullptr, SOCK_CLOEXEC);
            if (clients_[kP7] < 0)
                fail("accept");
            noDelay(clients_[kP7]);
            sendInit();
            plan_ = planTransfer(romBuf_, blockCount_, sendPos_);
            next_ = 0;
        }
    }
    return false;
}

int Responder::serve()
{
    for (int i = 0; i < 3; ++i) {
        clients_[i] = ::accept4(listeners_[i], nullptr, nullptr, SOCK_CLOEXEC);
        if (clients_[i] < 0)
            fail("accept");
        noDelay(clients_[i]);
    }
    sendInit();
    std::array<std::uint8_t, 4096> acks;
    for (;;) {
        if (options_.allowReconnect && !waitForAcks())
            continue;
        const ssize_t n = ::read(clients_[kP5], acks.data(), acks.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
        for (ssize_t i = 0; i < n; ++i)
            if (acks[static_cast<std::size_t>(i)] == 0 && onAck())
                return 0;
    }
}

} // namespace veclan::bench
