#include "net/portconnection.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "net/epolldispatcher.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veclan {

namespace {

constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Every connection of a thread receives into one slice; only bytes that outlive their pass
// move to a buffer of the connection's own. An idle connection then holds no buffer at all,
// and thousands of idle clients cost kilobytes instead of 16 KiB each.
struct SharedSlice {
    std::vector<std::uint8_t> bytes;
    const PortConnection *user = nullptr;
};
thread_local SharedSlice sharedSlice;

// The most bytes handed to the read handler at a time: between pieces the connection looks at
// the clock, so that a flood of bytes that each cost something leaves the loop its turn.
constexpr std::size_t kPiece = 64;

// A waiting backlog shrinks back once it has drained; a small one is kept for the next time.
constexpr std::size_t kKeptBacklog = 64 * 1024;

// Drops a notifier that may be the one whose signal is running right now.
void retire(QSocketNotifier *&notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

} // namespace

QString SocketFailure::message() const
{
    return QString::fromUtf8(msg::kSocketError).arg(text, QString::number(code), QString::fromLatin1(api));
}

SocketFailure SocketFailure::of(int systemError, const char *api)
{
    return {qt_error_string(systemError), systemError, api};
}

PortConnection::PortConnection(qintptr descriptor, const ReadHandler &handler, const Limits &limits, QObject *parent)
    : QObject(parent), fd_(static_cast<int>(descriptor)), handler_(handler), limits_(limits)
{
    // Nothing may hold a byte back: the machine answers each strobe within microseconds.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    loop_ = EpollDispatcher::current();
    if (loop_) {
        loop_->watchRead(fd_, &PortConnection::readable, this);
        loop_->watchBreak(fd_, [this] { onBroken(); });
    } else {
        readNotifier_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(readNotifier_, &QSocketNotifier::activated, this, [this] { onReadable(); });
    }
}

void PortConnection::setReading(bool on)
{
    if (loop_) {
        if (fd_ >= 0)
            loop_->setReading(fd_, on);
    } else if (readNotifier_) {
        readNotifier_->setEnabled(on);
    }
}

void PortConnection::onBroken()
{
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error == 0)
        error = EPIPE;   // hung up without an error of its own: a send would say so
    broken_ = error;
}

PortConnection::~PortConnection()
{
    closeSilently();
}

quint16 PortConnection::peerPort() const
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 0;
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(addr).sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(addr).sin6_port);
    return 0;
}

void PortConnection::onReadable()
{
    // A delivery that goes on later takes the new bytes itself, in their turn.
    if (!canSend() || resumeQueued_)
        return;
    deliver(true);
}

bool PortConnection::deliver(bool mayRead)
{
    using Clock = std::chrono::steady_clock;
    // The pass is timed from its second piece on, so that an ordinary round of
    // acknowledgements (fewer than a piece) never reads the clock.
    Clock::time_point until{};
    while (canSend()) {
        if (!hasInput()) {
            // One slice a pass: what is left waits in the system, which holds a flooding
            // client back, and the reader comes again on the next pass.
            if (!mayRead || inputEnded_ || !fetch())
                break;
            mayRead = false;
        }
        const std::size_t piece = std::min(inputEnd_ - inputPos_, kPiece);
        const std::size_t took = handler_ ? handler_(this, {input_ + inputPos_, piece}) : piece;
        // A failing send may have ended the connection inside the handler.
        if (!canSend())
            break;
        inputPos_ += std::min(took, piece);
        // A handler that takes nothing is not asked again about the same bytes.
        if (took == 0)
            break;
        if (hasInput()) {
            const Clock::time_point now = Clock::now();
            if (until == Clock::time_point{})
                until = now + limits_.inputPass;
            else if (now >= until) {
                settleInput();
                resumeLater();
                return false;
            }
        }
    }
    settleInput();
    if (inputEnded_ && canSend())
        finishDisconnect();
    return true;
}

void PortConnection::settleInput()
{
    if (sharedSlice.user != this) {
        if (!hasInput())
            std::vector<std::uint8_t>().swap(held_);
        return;
    }
    sharedSlice.user = nullptr;
    if (!hasInput())
        return;
    held_.assign(input_ + inputPos_, input_ + inputEnd_);
    input_ = held_.data();
    inputEnd_ -= inputPos_;
    inputPos_ = 0;
}

bool PortConnection::fetch()
{
    inputPos_ = 0;
    inputEnd_ = 0;
    // A delivery running further up this thread's stack (a handler that runs the event loop)
    // has the shared slice; this one then reads into its own.
    std::uint8_t *buffer = nullptr;
    if (!sharedSlice.user) {
        if (sharedSlice.bytes.size() < limits_.inputSlice)
            sharedSlice.bytes.resize(limits_.inputSlice);
        sharedSlice.user = this;
        buffer = sharedSlice.bytes.data();
    } else {
        held_.resize(limits_.inputSlice);
        buffer = held_.data();
    }
    input_ = buffer;
    const ssize_t n = ::recv(fd_, buffer, limits_.inputSlice, MSG_DONTWAIT);
    const int error = errno;
    if (n > 0) {
        inputEnd_ = static_cast<std::size_t>(n);
        if (tap_)
            tap_->received(wireId_, {input_, inputEnd_});
        return true;
    }
    if (n == 0 || error == ECONNRESET)
        endOfInput(std::nullopt);   // closed or reset by the peer: an ordinary disconnect
    else if (!wouldBlock(error))
        endOfInput(SocketFailure::of(error, "recv"));
    return false;
}

void PortConnection::endOfInput(std::optional<SocketFailure> failure)
{
    inputEnded_ = true;
    if (!laterFailure_)
        laterFailure_ = std::move(failure);
    // The end stays readable for ever; the disconnect follows the last byte delivered.
    setReading(false);
}

void PortConnection::resumeLater()
{
    resumeQueued_ = true;
    setReading(false);
    // Queued behind the events already waiting, other clients' connects among them.
    QMetaObject::invokeMethod(this, [this] {
        if (!canSend())
            return;
        resumeQueued_ = false;
        if (deliver(false) && canSend() && !inputEnded_)
            setReading(true);
    }, Qt::QueuedConnection);
}

qint64 PortConnection::write(std::span<const std::uint8_t> bytes)
{
    if (!canSend() || bytes.empty())
        return 0;
    // Bytes still waiting go first: the machine must get them in the order they were sent.
    if (!backlog_.empty())
        return keep(bytes);
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), kSendFlags);
    if (n < 0) {
        const int error = errno;
        if (!wouldBlock(error))
            failSend(error);
        n = 0;
    }
    const auto sent = static_cast<std::size_t>(n);
    if (sent == bytes.size())
        return n;
    return n + keep(bytes.subspan(sent));
}

void PortConnection::failIfBroken()
{
    if (broken_ != 0 && canSend())
        failSend(broken_);
}

void PortConnection::failSend(int error)
{
    const SocketFailure failure = SocketFailure::of(error, "send");
    raiseDisconnect();
    if (tap_)
        tap_->failed(wireId_, failure.message().toStdString());
    throw Error(failure.message().toStdString());
}

void PortConnection::checkRoom(std::size_t wanted)
{
    // The system has taken nothing for as long as the bound lasts: this send would block, and
    // the machine could never get its bytes in order again.
    if (static_cast<qint64>(wanted) > limits_.outputBound - pendingBytes())
        failSend(EWOULDBLOCK);
}

qint64 PortConnection::join(std::span<const std::uint8_t> bytes)
{
    if (!canSend())
        return 0;
    checkRoom(bytes.size());
    run_.insert(run_.end(), bytes.begin(), bytes.end());
    return static_cast<qint64>(bytes.size());
}

qint64 PortConnection::joinRepeated(std::span<const std::uint8_t> bytes, int times)
{
    if (!canSend() || times <= 0)
        return 0;
    const std::size_t total = bytes.size() * static_cast<std::size_t>(times);
    checkRoom(total);
    const std::size_t at = run_.size();
    run_.resize(at + total);
    std::uint8_t *out = run_.data() + at;
    if (bytes.size() == 2) {
        // A strobe pulse: two stores a copy, where a copy call would cost ten times as much.
        const std::uint8_t first = bytes[0], second = bytes[1];
        for (int i = 0; i < times; ++i, out += 2) {
            out[0] = first;
            out[1] = second;
        }
    } else {
        for (int i = 0; i < times; ++i, out += bytes.size())
            std::copy(bytes.begin(), bytes.end(), out);
    }
    return static_cast<qint64>(total);
}

void PortConnection::writeRun()
{
    if (run_.empty())
        return;
    // The run leaves run_ before it is written, so that the bound counts it once.
    spare_.swap(run_);
    write(spare_);
    spare_.clear();
}

qint64 PortConnection::keep(std::span<const std::uint8_t> bytes)
{
    checkRoom(bytes.size());
    const auto n = static_cast<qint64>(bytes.size());
    backlog_.insert(backlog_.end(), bytes.begin(), bytes.end());
    if (!writeNotifier_) {
        writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
        connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { onWritable(); });
    }
    writeNotifier_->setEnabled(true);
    return n;
}

void PortConnection::onWritable()
{
    if (!canSend())
        return;
    if (!backlog_.empty()) {
        const ssize_t n = ::send(fd_, backlog_.data(), backlog_.size(), kSendFlags);
        const int error = errno;
        if (n < 0 && !wouldBlock(error)) {
            if (!laterFailure_)
                laterFailure_ = SocketFailure::of(error, "send");
            finishDisconnect();
            return;
        }
        if (n > 0)
            backlog_.erase(backlog_.begin(), backlog_.begin() + n);
    }
    // Armed only while bytes wait: each arming costs the event loop a system call.
    if (backlog_.empty()) {
        writeNotifier_->setEnabled(false);
        if (backlog_.capacity() > kKeptBacklog)
            std::vector<std::uint8_t>().swap(backlog_);
    }
}

void PortConnection::finishDisconnect()
{
    raiseDisconnect();
    if (laterFailure_)
        emit failed(std::exchange(laterFailure_, std::nullopt)->message());
}

void PortConnection::raiseDisconnect()
{
    if (!canSend())
        return;
    ending_ = true;
    emit disconnecting(this);
    closeSilently();
}

void PortConnection::closeSilently()
{
    connected_ = false;
    ending_ = true;
    retire(readNotifier_);
    retire(writeNotifier_);
    if (fd_ >= 0 && loop_) {
        loop_->unwatchRead(fd_);
        loop_->unwatchBreak(fd_);
    }
    backlog_ = {};
    run_ = {};
    held_ = {};
    if (sharedSlice.user == this)
        sharedSlice.user = nullptr;
    inputPos_ = inputEnd_ = 0;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace veclan
