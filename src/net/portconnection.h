#pragma once

// One accepted client of a port server, on its socket descriptor. It owns its whole life: it
// reads what arrives and hands it to the read handler a byte at a time, it sends, it keeps
// what the system could not take yet and hands that over as the socket drains, and it raises
// its disconnect event once, however the connection ended. It counts as connected until that
// event has run or its server closed it.
//
// The socket is read and written with plain system calls: Qt's socket would ask the system how
// much has arrived (an ioctl) before every read, and arm and disarm a write notifier around
// every write, each of which costs the event loop a system call. On the controller's loop
// (EpollDispatcher) the loop calls the connection straight when bytes arrive, and the wait
// itself tells the connection that it broke, so that a send to it fails right there, before
// the reads that came ahead of the break; on any other loop a notifier does the reading.

#include "trace/wiretap.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class QSocketNotifier;

namespace veclan {

class EpollDispatcher;

// A failure the system reported on a socket: its own text and number.
struct SocketFailure {
    QString text;
    int code = 0;
    const char *api = "";   // the call that failed, as the message names it

    // "Windows socket error: text (code), on API 'api'"
    QString message() const;
    // What the system says about its error number.
    static SocketFailure of(int systemError, const char *api);
};

class PortConnection : public QObject {
    Q_OBJECT
public:
    // Takes the bytes that arrived, in order, each byte one read event, and returns how many
    // it took. It stops early only after a byte whose event ended in an error; it is then
    // asked again about the rest, while the connection lasts.
    using ReadHandler = std::function<std::size_t(PortConnection *, std::span<const std::uint8_t>)>;

    // Limits that the server sets for all of its clients.
    struct Limits {
        // Past this many bytes waiting on one connection, a send fails as the system fails a
        // send that would block, and the connection ends: a client that does not read must not
        // exhaust memory, and bytes that never left must not pass for sent.
        qint64 outputBound = 0;
        // One pass of the event loop reads at most this many bytes of a client ...
        std::size_t inputSlice = 0;
        // ... and spends at most about this long delivering them.
        std::chrono::milliseconds inputPass{0};
    };

    // Takes over an accepted socket. The handler and the limits belong to the server, which
    // outlives its connections.
    PortConnection(qintptr descriptor, const ReadHandler &handler, const Limits &limits, QObject *parent);
    ~PortConnection() override;

    // True until the disconnect handler has run or the server closed the connection.
    bool isConnected() const { return connected_; }
    // False once the connection is ending: sends to it go nowhere, without an error.
    bool canSend() const { return connected_ && !ending_; }

    // The peer's TCP port; 0 once the socket no longer knows it.
    quint16 peerPort() const;
    // Bytes sent to the connection that the system has not taken yet.
    qint64 pendingBytes() const { return static_cast<qint64>(backlog_.size() + run_.size()); }
    // The socket's descriptor, -1 once closed; for checks on the socket itself.
    qintptr socketDescriptor() const { return fd_; }

    // Fails as write() does when the system's last wait reported the connection broken
    // (reset, or hung up), before any byte of this send reaches it.
    void failIfBroken();
    // Adds the bytes to the run that writeRun() hands over; returns how many it took. Fails as
    // write() does when they would pass the bound.
    qint64 join(std::span<const std::uint8_t> bytes);
    // Adds `times` copies of the bytes, checked once for room.
    qint64 joinRepeated(std::span<const std::uint8_t> bytes, int times);
    // Hands the joined run to the system as write() does.
    void writeRun();

    // Ends the connection without any event.
    void closeSilently();

    // Who follows the wire, and this connection's name there; set by the server.
    void setTap(WireTap *tap, const WireId &id) { tap_ = tap; wireId_ = id; }
    const WireId &wireId() const { return wireId_; }

signals:
    // The disconnect event: the peer closed or reset the connection, after the reads of every
    // byte that came before, or a send or receive on it failed. The connection still counts
    // as connected during it; afterwards it is closed.
    void disconnecting(veclan::PortConnection *connection);
    // A failure that no handler's call ran into (a receive, or a later hand-over of waiting
    // bytes), after its disconnect event; the message is ready to show.
    void failed(const QString &message);

private:
    // Tests look inside through it (tests/support/portconnectiontestaccess.h), and nothing else.
    friend class PortConnectionTestAccess;

    // Hands the bytes to the system now, behind any older bytes still waiting; what it cannot
    // take waits, under the bound. Returns how many bytes were taken (sent or waiting). When
    // the system refuses them, or they would pass the bound, the disconnect event runs inside
    // this call, then Error ("Windows socket error: ...") is thrown.
    qint64 write(std::span<const std::uint8_t> bytes);
    void onReadable();
    static void readable(void *connection) { static_cast<PortConnection *>(connection)->onReadable(); }
    void setReading(bool on);
    void onBroken();
    // True when every byte has been delivered; false when the rest goes on in a later pass.
    bool deliver(bool mayRead);
    // Reads one slice from the socket; false when nothing came.
    bool fetch();
    void resumeLater();
    void onWritable();
    // Keeps what the system did not take, under the bound, until the socket drains.
    qint64 keep(std::span<const std::uint8_t> bytes);
    // Fails the send when `wanted` more bytes would pass the bound.
    void checkRoom(std::size_t wanted);
    // After a pass: bytes left over move out of the shared slice, a drained buffer is freed.
    void settleInput();
    // The system refused a send: the disconnect event, then Error with its text and number.
    [[noreturn]] void failSend(int error);
    void endOfInput(std::optional<SocketFailure> failure);
    void finishDisconnect();
    void raiseDisconnect();
    bool hasInput() const { return inputPos_ < inputEnd_; }

    int fd_;
    const ReadHandler &handler_;
    const Limits &limits_;
    EpollDispatcher *loop_ = nullptr;   // the controller's loop, which reads for us
    QSocketNotifier *readNotifier_ = nullptr;   // on any other loop
    QSocketNotifier *writeNotifier_ = nullptr;   // only while bytes wait for the socket
    // The slice being delivered: the thread's shared one during a pass, or held_.
    const std::uint8_t *input_ = nullptr;
    std::vector<std::uint8_t> held_;   // bytes that outlived their pass; empty while idle
    std::size_t inputPos_ = 0;
    std::size_t inputEnd_ = 0;
    std::vector<std::uint8_t> backlog_;   // handed over, not yet taken by the system
    std::vector<std::uint8_t> run_;       // joined, not yet handed over
    std::vector<std::uint8_t> spare_;     // the run being handed over
    bool connected_ = true;
    bool ending_ = false;
    bool resumeQueued_ = false;   // the input goes on in a later pass of the event loop
    bool inputEnded_ = false;     // the disconnect waits for the input to be delivered
    std::optional<SocketFailure> laterFailure_;   // reported after the disconnect event
    int broken_ = 0;   // the system's error once a wait reported the socket broken
    WireTap *tap_ = nullptr;
    WireId wireId_;
};

} // namespace veclan
