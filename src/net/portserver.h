#pragma once

// A listening TCP endpoint for one emulated port, on the controller's thread's event loop. It keeps
// its clients in order of acceptance; sends go to the earliest one still listed, first(),
// looked up anew for every send. Its events:
//  - clientConnect: once per accepted client, after it has been listed, so it can already be
//    sent to;
//  - the read handler: once per received byte while bytes wait, in order; each byte is
//    expected to be taken with PortConnection::receive. A flood of bytes is spread over several
//    passes of the event loop, so that other clients and the operator keep their turn;
//  - clientDisconnect: once, when the peer closes or resets the connection (after the reads of
//    every byte that came before) or a send on it fails; the client is still listed and counts
//    as connected during it, and leaves the list once the events already waiting are handled.
// The signals must be connected directly, and their slots must not throw. Closing the server
// closes its clients without any event.

#include "net/listener.h"
#include "net/portconnection.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <vector>

namespace veclan {

class PortServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kOutputBound = qint64(1) << 20;
    static constexpr std::size_t kInputSlice = 16 * 1024;
    // A byte can cost some microseconds (a zero on P5 while P6 has no client ends in an
    // error), and a connect waiting behind 16 KiB of such bytes would wait a fifth of a second.
    static constexpr std::chrono::milliseconds kInputPass{5};
    // A burst of connects on one port must leave the other ports their turn: after this many
    // clients the server accepts no more until the event loop has made a pass.
    static constexpr int kAcceptsPerTurn = Listener::kAcceptsPerTurn;
    // Out of descriptors (or kernel memory), the system refuses every accept until a client
    // leaves: the server pauses that long before it tries again, instead of trying on every
    // pass of the event loop, and tries at once when one of its own clients leaves.
    static constexpr std::chrono::milliseconds kAcceptRetry{250};

    explicit PortServer(std::int32_t port, QObject *parent = nullptr);
    ~PortServer() override;

    // The number as converted from the port edit, or the port actually bound after opening
    // on 0. It survives a close.
    std::int32_t port() const { return port_; }
    void setPort(std::int32_t port) { port_ = port; }

    bool isActive() const { return listener_.isListening(); }

    void setListenAddress(const QHostAddress &address) { address_ = address; }

    // The one who takes each received byte. A direct call: it runs once per byte, and a
    // signal's dispatch would be a third of the read path's cost.
    void setReadHandler(PortConnection::ReadHandler handler) { readHandler_ = std::move(handler); }

    // The bound on the bytes waiting on each client (PortConnection::Limits).
    qint64 outputBound() const { return limits_.outputBound; }
    void setOutputBound(qint64 bound) { limits_.outputBound = bound; }

    // Starts listening on port(); does nothing while listening. Throws Error when the port is
    // outside 0..65535 or cannot be opened, and then stays closed.
    void open();
    // What the system said when the last open failed, such as "The bound address is already in
    // use"; empty after an open that succeeded.
    const QString &openFailure() const { return openFailure_; }
    // Closes every client, from the last to the first, without events, then stops listening.
    void close();

    // Who follows the wire, told of this server's clients as the given port.
    void setTap(WireTap *tap, Port port) { tap_ = tap; tapPort_ = port; }

    int connectionCount() const { return static_cast<int>(connections_.size()); }
    PortConnection *connection(int index) const { return connections_.at(static_cast<std::size_t>(index)); }
    // The earliest client still listed; nullptr when there is none.
    PortConnection *first() const { return connections_.empty() ? nullptr : connections_.front(); }

signals:
    void clientConnect(veclan::PortConnection *connection);
    void clientDisconnect(veclan::PortConnection *connection);
    // A failure that no handler's call ran into: one the system reported with a notification,
    // or one found on a connection outside any send; the message is ready to show.
    void socketError(const QString &message);

private:
    [[noreturn]] void fail(const SocketFailure &failure);
    void accept(qintptr descriptor);
    void onAcceptFailure(int systemError);
    void resumeAccepting();
    void onDisconnecting(PortConnection *c);
    void remove(PortConnection *c);

    Listener listener_;
    std::int32_t port_;
    PortConnection::ReadHandler readHandler_;
    PortConnection::Limits limits_{kOutputBound, kInputSlice, kInputPass};
    QHostAddress address_{QHostAddress::AnyIPv4};
    std::vector<PortConnection *> connections_;
    bool acceptErrorShown_ = false;
    // Shown once for each opening: a crowd that keeps the system out of descriptors would
    // otherwise raise it again each time one of them leaves and another comes.
    bool exhaustionShown_ = false;
    QTimer acceptRetry_;
    QString openFailure_;
    WireTap *tap_ = nullptr;
    Port tapPort_ = Port::P5;
    std::uint64_t accepted_ = 0;
};

} // namespace veclan
