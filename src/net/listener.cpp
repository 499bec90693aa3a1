#include "net/listener.h"

#include <QSocketNotifier>

#include <cerrno>

#include <sys/socket.h>

namespace veclan {

namespace {

// The backlog is empty, or the client that waited in it is already gone: nothing to report.
bool nothingToAccept(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO;
}

} // namespace

Listener::Listener(AcceptHandler onAccepted, FailureHandler onFailure)
    : onAccepted_(std::move(onAccepted)), onFailure_(std::move(onFailure))
{
    // A burst of clients beyond the backlog has its connects dropped by the system, and each
    // dropped one tries again only a second later; Qt's default backlog is 50.
    server_.setListenBacklogSize(SOMAXCONN);
}

Listener::~Listener()
{
    close();
}

bool Listener::listen(const QHostAddress &address, quint16 port)
{
    if (!server_.listen(address, port))
        return false;
    server_.pauseAccepting();
    notifier_ = new QSocketNotifier(server_.socketDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Listener::acceptWaiting);
    return true;
}

void Listener::close()
{
    // The notifier goes before its descriptor does.
    delete notifier_;
    notifier_ = nullptr;
    server_.close();
}

void Listener::resume()
{
    if (notifier_)
        notifier_->setEnabled(true);
}

void Listener::acceptWaiting()
{
    const int listening = static_cast<int>(server_.socketDescriptor());
    for (int n = 0; n < kAcceptsPerTurn && notifier_ && notifier_->isEnabled(); ++n) {
        const int descriptor = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0) {
            onAccepted_(descriptor);
            continue;
        }
        const int error = errno;
        if (error == ECONNABORTED || error == EPROTO)
            continue;
        if (!nothingToAccept(error)) {
            notifier_->setEnabled(false);
            onFailure_(error);
        }
        return;
    }
    // The rest of a burst: the socket is still readable, so the notifier comes again on the
    // next pass, after the other ports' events.
}

} // namespace veclan
