#pragma once

// A TCP client on 127.0.0.1 made of a plain POSIX socket, so that it works the same from the
// test's own thread (where it must never block: the servers need the event loop) and from a
// thread of its own (where it may block, each wait bounded by a receive timeout).

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace veclan::test {

class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    // receiveBuffer > 0 shrinks the socket's receive buffer before connecting, so that a
    // client that does not read stops the sender after a few kilobytes.
    bool connectTo(quint16 port, int receiveBuffer = 0);
    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    quint16 localPort() const;

    bool send(const QByteArray &bytes);
    bool send(std::uint8_t byte) { return send(QByteArray(1, static_cast<char>(byte))); }

    // Without waiting: appends whatever has arrived to received() and returns received().
    const QByteArray &poll();
    const QByteArray &received() const { return received_; }
    void clearReceived() { received_.clear(); }

    // Blocking, for a client thread: waits until n bytes have arrived or timeoutMs has passed;
    // returns what came (fewer than n bytes on a timeout or a close).
    QByteArray readExactly(int n, int timeoutMs = 5000);

    // True once the server has closed its end and every byte before it has been read.
    bool peerClosed();

    // Asks the system to stamp every arriving segment with the time it arrived.
    bool enableTimestamps();
    // When the last segment that the latest read took from arrived, in nanoseconds of the
    // system's clock; 0 when the system gave no stamp.
    qint64 lastTimestamp() const { return lastTimestamp_; }

    // An orderly close (FIN).
    void close();
    // Closes with a reset (RST) instead of an orderly close.
    void reset();

private:
    long receive(char *buffer, std::size_t size, int flags);

    int fd_ = -1;
    qint64 lastTimestamp_ = 0;
    QByteArray received_;
    bool peerClosed_ = false;
};

} // namespace veclan::test
