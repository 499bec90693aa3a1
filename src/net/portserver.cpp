#include "net/portserver.h"

#include "engine/error.h"
#include "engine/messages.h"

#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace veclan {

PortServer::PortServer(std::int32_t port, QObject *parent)
    : QObject(parent), listener_([this](qintptr descriptor) { accept(descriptor); }), port_(port)
{
    // A burst of clients beyond the backlog has its connects dropped by the system, and each
    // dropped one tries again only a second later; Qt's default backlog is 50.
    listener_.setListenBacklogSize(SOMAXCONN);
    connect(&listener_, &QTcpServer::acceptError, this, &PortServer::onAcceptError);
    acceptRetry_.setSingleShot(true);
    acceptRetry_.setInterval(kAcceptRetry);
    connect(&acceptRetry_, &QTimer::timeout, this, &PortServer::resumeAccepting);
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
    if (port_ < 0 || port_ > 65535)
        fail(SocketFailure::of(EINVAL, "bind"));
    if (!listener_.listen(address_, static_cast<quint16>(port_)))
        fail({listener_.errorString(), static_cast<int>(listener_.serverError()), "listen"});
    openFailure_.clear();
    // Port 0 lets the system choose; the operator must see where to connect.
    port_ = listener_.serverPort();
    acceptErrorShown_ = false;
    exhaustionShown_ = false;
}

void PortServer::fail(const SocketFailure &failure)
{
    openFailure_ = failure.text;
    throw Error(failure.message().toStdString());
}

void PortServer::close()
{
    while (!connections_.empty()) {
        PortConnection *c = connections_.back();
        connections_.pop_back();
        c->closeSilently();
        c->deleteLater();
    }
    acceptRetry_.stop();
    listener_.close();
}

void PortServer::accept(qintptr descriptor)
{
    acceptErrorShown_ = false;
    auto *c = new PortConnection(descriptor, readHandler_, limits_, this);
    connect(c, &PortConnection::disconnecting, this, &PortServer::onDisconnecting);
    connect(c, &PortConnection::failed, this, &PortServer::socketError);
    connections_.push_back(c);
    emit clientConnect(c);
    if (++acceptedSinceTurn_ == kAcceptsPerTurn)
        yieldAccepting();
}

void PortServer::yieldAccepting()
{
    // Qt accepts in a loop until the system holds no more clients, so a burst would hold
    // every other event back for as long as it lasts. With no room for pending clients, its
    // loop ends after this one; the next pass lets it go on.
    acceptedSinceTurn_ = 0;
    const int room = listener_.maxPendingConnections();
    listener_.setMaxPendingConnections(0);
    QMetaObject::invokeMethod(this, [this, room] {
        listener_.setMaxPendingConnections(room);
        if (isActive())
            listener_.resumeAccepting();
    }, Qt::QueuedConnection);
}

namespace {

// Failures that last until a descriptor or some kernel memory comes free.
bool outOfResources(int systemError)
{
    return systemError == EMFILE || systemError == ENFILE || systemError == ENOBUFS || systemError == ENOMEM;
}

} // namespace

void PortServer::onAcceptError(QAbstractSocket::SocketError error)
{
    const int systemError = errno;
    // Once the listening socket has reported one failure, Qt reports the same failure again
    // each time the backlog runs empty; the system's number tells that apart from a new one.
    const bool backlogEmpty = systemError == EAGAIN || systemError == EWOULDBLOCK || systemError == EINTR;
    const bool exhausted = outOfResources(systemError);
    bool &shown = exhausted ? exhaustionShown_ : acceptErrorShown_;
    if (!backlogEmpty && !shown) {
        // Once until an accept succeeds again: a failure that persists comes back on every
        // pass of the event loop.
        shown = true;
        const int code = systemError != 0 ? systemError : static_cast<int>(error);
        emit socketError(QString::fromUtf8(msg::kAsyncSocketError).arg(code));
    }
    // Qt stops accepting after a failure; the port must go on serving the clients that come
    // once the system recovers. Queued, so that other events get their turn.
    if (exhausted) {
        acceptRetry_.start();
        return;
    }
    QMetaObject::invokeMethod(this, &PortServer::resumeAccepting, Qt::QueuedConnection);
}

void PortServer::resumeAccepting()
{
    acceptRetry_.stop();
    if (isActive())
        listener_.resumeAccepting();
}

void PortServer::onDisconnecting(PortConnection *c)
{
    emit clientDisconnect(c);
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
    c->deleteLater();
    // Its descriptor is free again: a paused accept can have it.
    if (acceptRetry_.isActive())
        QMetaObject::invokeMethod(this, &PortServer::resumeAccepting, Qt::QueuedConnection);
}

} // namespace veclan
