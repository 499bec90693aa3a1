#include "net/portconnection.h"

#include "engine/messages.h"
#include "net/portserver.h"

#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace veclan {

QString SocketFailure::message() const
{
    return QString::fromUtf8(msg::kSocketError).arg(text, QString::number(code), QString::fromLatin1(api));
}

PortConnection::PortConnection(QTcpSocket *socket, PortServer *server)
    : QObject(server), socket_(socket)
{
    socket_->setParent(this);
}

PortConnection::~PortConnection()
{
    // The socket's destructor would emit disconnected() into a server that is done with us.
    closeSilently();
}

int PortConnection::receive(std::uint8_t *buffer, int max)
{
    const std::size_t n = std::min(input_.size() - inputPos_, static_cast<std::size_t>(std::max(max, 0)));
    std::memcpy(buffer, input_.data() + inputPos_, n);
    inputPos_ += n;
    return static_cast<int>(n);
}

quint16 PortConnection::peerPort() const
{
    return socket_->peerPort();
}

qint64 PortConnection::pendingBytes() const
{
    return socket_->bytesToWrite() + static_cast<qint64>(output_.size());
}

qintptr PortConnection::socketDescriptor() const
{
    return socket_->socketDescriptor();
}

void PortConnection::takeArrived()
{
    if (!hasInput()) {
        // Everything taken: start again at the front, keeping the allocation.
        input_.clear();
        inputPos_ = 0;
    }
    const qint64 available = socket_->bytesAvailable();
    if (available <= 0)
        return;
    const std::size_t old = input_.size();
    input_.resize(old + static_cast<std::size_t>(available));
    const qint64 got = socket_->read(reinterpret_cast<char *>(input_.data() + old), available);
    input_.resize(old + static_cast<std::size_t>(std::max<qint64>(got, 0)));
}

void PortConnection::writeQueued()
{
    if (output_.empty())
        return;
    // Straight to the system while Qt holds nothing back for this socket. A write through
    // QTcpSocket arms its write notifier and the flush disarms it again, and under the GLib
    // event dispatcher each of these wakes the event loop with a system call of its own: four
    // extra calls and one extra pass of the loop for every frame.
    std::size_t sent = 0;
    if (socket_->bytesToWrite() == 0) {
        const ssize_t n = ::send(static_cast<int>(socket_->socketDescriptor()), output_.data(), output_.size(),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        const int error = errno;
        if (n < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
            output_.clear();
            sendFailure_ = failure(error, QAbstractSocket::UnknownSocketError, "send");
            return;
        }
        sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // What the system cannot take now waits in Qt's buffer, which goes on writing it as the
    // socket drains.
    if (sent < output_.size())
        socket_->write(reinterpret_cast<const char *>(output_.data() + sent),
                       static_cast<qint64>(output_.size() - sent));
    output_.clear();
}

bool PortConnection::canSend() const
{
    return connected_ && socket_->state() == QAbstractSocket::ConnectedState;
}

qint64 PortConnection::room(qint64 bound) const
{
    return std::max<qint64>(bound - pendingBytes(), 0);
}

void PortConnection::closeSilently()
{
    connected_ = false;
    output_.clear();
    socket_->blockSignals(true);
    // Inside the socket's own disconnected() it is closed already, and aborting it again
    // there would re-enter its close.
    if (socket_->state() != QAbstractSocket::UnconnectedState)
        socket_->abort();
}

SocketFailure PortConnection::failure(int systemError, QAbstractSocket::SocketError error, const char *api) const
{
    // The system's own number and text when the failing call left them, Qt's otherwise.
    if (systemError != 0)
        return {qt_error_string(systemError), systemError, api};
    return {socket_->errorString(), static_cast<int>(error), api};
}

} // namespace veclan
