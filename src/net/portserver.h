#pragma once

// A listening TCP endpoint for one emulated port, on the GUI thread's event loop. It keeps
// its clients in order of acceptance; sends go to the earliest one still listed, looked up
// anew for every send. Its three events are signals that must be connected directly, and
// whose slots must not throw:
//  - clientConnect: once per accepted client, after it has been listed, so it can already be
//    sent to;
//  - clientRead: once per received byte while bytes wait, in order, after the read handler;
//    each byte is expected to be taken with PortConnection::receive. A flood of bytes is spread over several passes
//    of the event loop, so that other clients and the operator keep their turn;
//  - clientDisconnect: once, when the peer closes or resets the connection (after the reads of
//    every byte that came before) or a send on it fails; the client is still listed and counts
//    as connected during it, and leaves the list once the events already waiting are handled.
// Closing the server closes its clients without any event.
//
// Sends are buffered: a run of sends to one port costs one system call, made by flush().
// Whoever sends flushes a port before sending to another one and at the end of every event,
// so that the bytes reach the system in the order the sends were made.

#include "net/portconnection.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace veclan {

class PortServer : public QObject {
    Q_OBJECT
public:
    // A client that does not read must not exhaust memory: past this many queued bytes on one
    // connection, the bytes of further sends are dropped.
    static constexpr qint64 kOutputBound = qint64(1) << 20;
    // A client that floods a port must leave the other clients and the operator their turn:
    // one pass of the event loop takes at most this many of its bytes.
    static constexpr qint64 kInputSlice = 16 * 1024;
    // ... and spends at most about this long delivering them: a byte can cost some
    // microseconds (a zero on P5 while P6 has no client ends in an error), and a connect
    // waiting behind 16 KiB of such bytes would wait a fifth of a second.
    static constexpr std::chrono::milliseconds kInputPass{5};
    // A burst of connects on one port must leave the other ports their turn: after this many
    // clients the server accepts no more until the event loop has made a pass.
    static constexpr int kAcceptsPerTurn = 32;

    explicit PortServer(std::int32_t port, QObject *parent = nullptr);
    ~PortServer() override;

    // The number as converted from the port edit, or the port actually bound after opening
    // on 0. It survives a close.
    std::int32_t port() const { return port_; }
    void setPort(std::int32_t port) { port_ = port; }

    bool isActive() const { return server_.isListening(); }

    void setListenAddress(const QHostAddress &address) { address_ = address; }

    // The one who takes each received byte, called before clientRead is emitted. A direct call:
    // it runs once per byte, and a signal's dispatch would be a third of the read path's cost.
    using ReadHandler = std::function<void(PortConnection *)>;
    void setReadHandler(ReadHandler handler) { readHandler_ = std::move(handler); }

    qint64 outputBound() const { return bound_; }
    void setOutputBound(qint64 bound) { bound_ = bound; }

    // Starts listening on port(); does nothing while listening. Throws Error when the port is
    // outside 0..65535 or cannot be opened, and then stays closed.
    void open();
    // Closes every client, from the last to the first, without events, then stops listening.
    void close();

    int connectionCount() const { return static_cast<int>(connections_.size()); }
    PortConnection *connection(int index) const { return connections_.at(static_cast<std::size_t>(index)); }

    // Queues the bytes for the first listed client. Throws Error("List index out of bounds
    // (0)") when none is listed; sends nothing when the first one is no longer connected.
    void send(std::span<const std::uint8_t> bytes);
    // Hands the queued bytes of the last send to the system. When that fails, the client's
    // disconnect event runs inside this call, then Error("Windows socket error: ...") is
    // thrown.
    void flush();

signals:
    void clientConnect(veclan::PortConnection *connection);
    void clientRead(veclan::PortConnection *connection);
    void clientDisconnect(veclan::PortConnection *connection);
    // A failure the system reported with a notification rather than with a call; the message
    // is ready to show.
    void socketError(const QString &message);

private:
    void acceptPending();
    void onAcceptError(QAbstractSocket::SocketError error);
    void yieldAccepting();
    void watch(PortConnection *c);
    void onReadyRead(PortConnection *c);
    void onErrorOccurred(PortConnection *c, QAbstractSocket::SocketError error);
    void onDisconnected(PortConnection *c);
    // True when every byte has been delivered; false when the rest goes on in a later pass.
    bool deliverInput(PortConnection *c);
    void resumeInput(PortConnection *c);
    void finishDisconnect(PortConnection *c);
    void raiseDisconnect(PortConnection *c);
    void remove(PortConnection *c);

    QTcpServer server_;
    std::int32_t port_;
    ReadHandler readHandler_;
    QHostAddress address_{QHostAddress::AnyIPv4};
    qint64 bound_ = kOutputBound;
    std::vector<PortConnection *> connections_;
    // The client whose queued bytes the next flush() hands over.
    QPointer<PortConnection> unflushed_;
    bool acceptErrorShown_ = false;
    int acceptedSinceTurn_ = 0;
};

} // namespace veclan
