#include "net/portserver.h"

#include "engine/error.h"
#include "engine/messages.h"

#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace veclan {

PortServer::PortServer(std::int32_t port, QObject *parent)
    : QObject(parent),
      listener_([this](qintptr descriptor) { accept(descriptor); },
                [this](int systemError) { onAcceptFailure(systemError); }),
      port_(port)
{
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
        if (tap_ && c->isConnected())
            tap_->closed(c->wireId());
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
    c->setTap(tap_, {tapPort_, ++accepted_});
    connect(c, &PortConnection::disconnecting, this, &PortServer::onDisconnecting);
    if (tap_)
        connect(c, &PortConnection::failed, this, [this, c](const QString &message) { tap_->failed(c->wireId(), message.toStdString()); });
    connect(c, &PortConnection::failed, this, &PortServer::socketError);
    connections_.push_back(c);
    if (tap_)
        tap_->connected(c->wireId(), c->peerPort(), connectionCount());
    emit clientConnect(c);
}

namespace {

// Failures that last until a descriptor or some kernel memory comes free.
bool outOfResources(int systemError)
{
    return systemError == EMFILE || systemError == ENFILE || systemError == ENOBUFS || systemError == ENOMEM;
}

} // namespace

void PortServer::onAcceptFailure(int systemError)
{
    const bool exhausted = outOfResources(systemError);
    // Once until an accept succeeds again, or for a lack of descriptors once for each opening:
    // a failure that persists would come back on every try.
    bool &shown = exhausted ? exhaustionShown_ : acceptErrorShown_;
    if (!shown) {
        shown = true;
        const QString message = QString::fromUtf8(msg::kAsyncSocketError).arg(systemError);
        if (tap_)
            tap_->failed({tapPort_, 0}, message.toStdString());
        emit socketError(message);
    }
    // The port must go on serving the clients that come once the system recovers. Out of
    // descriptors, trying at once would fail at once again.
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
        listener_.resume();
}

void PortServer::onDisconnecting(PortConnection *c)
{
    if (tap_)
        tap_->disconnected(c->wireId());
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
