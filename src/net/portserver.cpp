#include "net/portserver.h"

#include "engine/error.h"
#include "engine/messages.h"

#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <utility>

namespace veclan {

PortServer::PortServer(std::int32_t port, QObject *parent)
    : QObject(parent), port_(port)
{
    // A burst of clients beyond the backlog has its connects dropped by the system, and each
    // dropped one tries again only a second later; Qt's default backlog is 50.
    server_.setListenBacklogSize(SOMAXCONN);
    connect(&server_, &QTcpServer::newConnection, this, &PortServer::acceptPending);
    connect(&server_, &QTcpServer::acceptError, this, &PortServer::onAcceptError);
}

PortServer::~PortServer()
{
    close();
}

void PortServer::open()
{
    if (isActive())
        return;
    // listen() would quietly take the low 16 bits and open a port other than the one shown.
    if (port_ < 0 || port_ > 65535) {
        const SocketFailure failure{qt_error_string(EINVAL), EINVAL, "bind"};
        throw Error(failure.message().toStdString());
    }
    if (!server_.listen(address_, static_cast<quint16>(port_))) {
        const SocketFailure failure{server_.errorString(), static_cast<int>(server_.serverError()), "listen"};
        throw Error(failure.message().toStdString());
    }
    // Port 0 lets the system choose; the operator must see where to connect.
    port_ = server_.serverPort();
    acceptErrorShown_ = false;
}

void PortServer::close()
{
    while (!connections_.empty()) {
        PortConnection *c = connections_.back();
        connections_.pop_back();
        c->closeSilently();
        c->deleteLater();
    }
    unflushed_ = nullptr;
    server_.close();
}

void PortServer::send(std::span<const std::uint8_t> bytes)
{
    if (connections_.empty())
        throw Error(QString::fromUtf8(msg::kListIndex).arg(0).toStdString());
    PortConnection *c = connections_.front();
    if (!c->canSend())
        return;
    if (unflushed_ && unflushed_ != c)
        flush();
    const qint64 n = std::min(static_cast<qint64>(bytes.size()), c->room(bound_));
    if (n > 0)
        c->output_.insert(c->output_.end(), bytes.begin(), bytes.begin() + n);
    // Assigning a QPointer takes a reference on the object's guard: once per run of sends.
    if (unflushed_ != c)
        unflushed_ = c;
}

void PortServer::flush()
{
    PortConnection *c = unflushed_.data();
    unflushed_ = nullptr;
    if (!c || !c->canSend() || c->pendingBytes() == 0)
        return;
    // A failing write makes the socket report the error and close at once, inside flush():
    // the flag tells the slots that this is a send failure, and that there is no time to
    // read what is left, since a read handler may be the one sending.
    c->flushing_ = true;
    c->writeQueued();
    if (!c->sendFailure_)
        c->socket_->flush();
    c->flushing_ = false;
    if (!c->sendFailure_)
        return;
    const SocketFailure failure = *std::exchange(c->sendFailure_, std::nullopt);
    raiseDisconnect(c);
    throw Error(failure.message().toStdString());
}

void PortServer::acceptPending()
{
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        acceptErrorShown_ = false;
        // Nothing may hold a byte back: the machine answers each strobe within microseconds.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // One pass of the event loop reads at most this much of a client; the rest waits in the
        // system, which then holds a flooding client back.
        socket->setReadBufferSize(kInputSlice);
        auto *c = new PortConnection(socket, this);
        watch(c);
        connections_.push_back(c);
        emit clientConnect(c);
        if (++acceptedSinceTurn_ == kAcceptsPerTurn) {
            yieldAccepting();
            break;
        }
    }
}

void PortServer::yieldAccepting()
{
    // Qt accepts in a loop until the system holds no more clients, so a burst would hold
    // every other event back for as long as it lasts. With no room for pending clients, its
    // loop ends here; the next pass lets it go on.
    acceptedSinceTurn_ = 0;
    const int room = server_.maxPendingConnections();
    server_.setMaxPendingConnections(0);
    QMetaObject::invokeMethod(this, [this, room] {
        server_.setMaxPendingConnections(room);
        if (isActive())
            server_.resumeAccepting();
    }, Qt::QueuedConnection);
}

void PortServer::onAcceptError(QAbstractSocket::SocketError error)
{
    const int systemError = errno;
    // Once the listening socket has reported one failure, Qt reports the same failure again
    // each time the backlog runs empty; the system's number tells that apart from a new one.
    const bool backlogEmpty = systemError == EAGAIN || systemError == EWOULDBLOCK || systemError == EINTR;
    if (!backlogEmpty && !acceptErrorShown_) {
        // Once until an accept succeeds again: a failure that persists comes back on every
        // pass of the event loop.
        acceptErrorShown_ = true;
        const int code = systemError != 0 ? systemError : static_cast<int>(error);
        emit socketError(QString::fromUtf8(msg::kAsyncSocketError).arg(code));
    }
    // Qt stops accepting after a failure; the port must go on serving the clients that come
    // once the system recovers. Queued, so that other events get their turn.
    QMetaObject::invokeMethod(this, [this] {
        if (isActive())
            server_.resumeAccepting();
    }, Qt::QueuedConnection);
}

void PortServer::watch(PortConnection *c)
{
    QTcpSocket *s = c->socket_;
    connect(s, &QIODevice::readyRead, c, [this, c] { onReadyRead(c); });
    connect(s, &QAbstractSocket::errorOccurred, c,
            [this, c](QAbstractSocket::SocketError error) { onErrorOccurred(c, error); });
    connect(s, &QAbstractSocket::disconnected, c, [this, c] { onDisconnected(c); });
}

void PortServer::onReadyRead(PortConnection *c)
{
    // A delivery that goes on later takes the new bytes itself, in their turn.
    if (!c->connected_ || c->resumeQueued_)
        return;
    deliverInput(c);
}

bool PortServer::deliverInput(PortConnection *c)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + kInputPass;
    for (unsigned n = 1; c->connected_; ++n) {
        // readyRead is not emitted again for bytes left in the socket: take them all.
        if (!c->hasInput()) {
            c->takeArrived();
            if (!c->hasInput())
                return true;
        }
        const std::size_t before = c->inputPos_;
        if (readHandler_)
            readHandler_(c);
        emit clientRead(c);
        // A handler that takes nothing is not asked again about the same bytes.
        if (c->inputPos_ == before)
            return true;
        // The clock is read once every 64 bytes, so a pass costs nothing more.
        if (n % 64 == 0 && Clock::now() >= until && c->connected_) {
            resumeInput(c);
            return false;
        }
    }
    return true;
}

void PortServer::resumeInput(PortConnection *c)
{
    c->resumeQueued_ = true;
    // Queued behind the events already waiting, other clients' connects among them.
    QMetaObject::invokeMethod(this, [this, p = QPointer<PortConnection>(c)] {
        if (!p || !p->connected_)
            return;
        p->resumeQueued_ = false;
        if (deliverInput(p) && p->peerClosed_ && p->connected_)
            finishDisconnect(p);
    }, Qt::QueuedConnection);
}

void PortServer::onErrorOccurred(PortConnection *c, QAbstractSocket::SocketError error)
{
    const int systemError = errno;
    if (c->flushing_) {
        c->sendFailure_ = c->failure(systemError, error, "send");
        return;
    }
    // A reset or close by the peer is an ordinary disconnect; anything else is reported after
    // the disconnect event, naming the direction that was busy.
    if (error == QAbstractSocket::RemoteHostClosedError || c->laterFailure_)
        return;
    c->laterFailure_ = c->failure(systemError, error, c->pendingBytes() > 0 ? "send" : "recv");
}

void PortServer::onDisconnected(PortConnection *c)
{
    if (c->disconnectRaised_)
        return;
    if (!c->flushing_) {
        // Bytes that arrived before the close come first; when they take more than one pass,
        // the disconnect follows the last of them.
        c->takeArrived();
        c->peerClosed_ = true;
        if (c->resumeQueued_ || !deliverInput(c))
            return;
    }
    finishDisconnect(c);
}

void PortServer::finishDisconnect(PortConnection *c)
{
    raiseDisconnect(c);
    if (c->laterFailure_)
        emit socketError(std::exchange(c->laterFailure_, std::nullopt)->message());
}

void PortServer::raiseDisconnect(PortConnection *c)
{
    if (c->disconnectRaised_)
        return;
    c->disconnectRaised_ = true;
    emit clientDisconnect(c);
    c->closeSilently();
    // The client leaves the list once the events already waiting have been handled; until
    // then sends to it go nowhere without an error.
    QMetaObject::invokeMethod(this, [this, p = QPointer<PortConnection>(c)] {
        if (p)
            remove(p);
    }, Qt::QueuedConnection);
}

void PortServer::remove(PortConnection *c)
{
    const auto it = std::find(connections_.begin(), connections_.end(), c);
    if (it == connections_.end())
        return;
    connections_.erase(it);
    if (unflushed_ == c)
        unflushed_ = nullptr;
    c->deleteLater();
}

} // namespace veclan
