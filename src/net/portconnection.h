#pragma once

// One accepted client of a port server. It keeps the bytes that arrived and are not yet taken,
// so that the read handler can take them one at a time, and it counts as connected until its
// disconnect handler has run, however the socket below it ended.

#include <QAbstractSocket>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QTcpSocket;

namespace veclan {

class PortServer;

// A failure the system reported on a socket: its own text and number.
struct SocketFailure {
    QString text;
    int code = 0;
    const char *api = "";   // the call that failed, as the message names it

    // "Windows socket error: text (code), on API 'api'"
    QString message() const;
};

class PortConnection : public QObject {
    Q_OBJECT
public:
    ~PortConnection() override;

    // Takes up to max of the bytes that have arrived and returns how many it took.
    int receive(std::uint8_t *buffer, int max);

    // True until the disconnect handler has run or the server closed the connection.
    bool isConnected() const { return connected_; }

    // The peer's TCP port; 0 once the socket no longer knows it.
    quint16 peerPort() const;

    // Bytes handed to the connection that the system has not taken yet.
    qint64 pendingBytes() const;

    // The socket's descriptor, -1 once closed; for checks on the socket itself.
    qintptr socketDescriptor() const;

private:
    friend class PortServer;

    PortConnection(QTcpSocket *socket, PortServer *server);

    bool hasInput() const { return inputPos_ < input_.size(); }
    // Moves everything the socket holds into the input.
    void takeArrived();
    // Hands the queued output to the system; on a failure, sendFailure_ tells which.
    void writeQueued();
    // Sending makes sense only on a socket that is still open on both ends.
    bool canSend() const;
    // How many more bytes the connection may queue under the bound.
    qint64 room(qint64 bound) const;
    // Closes the socket, if it is not closed yet, without any signal reaching the server.
    void closeSilently();
    // What the system says about the failure the socket just reported.
    SocketFailure failure(int systemError, QAbstractSocket::SocketError error, const char *api) const;

    QTcpSocket *socket_;
    std::vector<std::uint8_t> input_;
    std::size_t inputPos_ = 0;
    std::vector<std::uint8_t> output_;   // sent since the last flush
    bool connected_ = true;
    bool disconnectRaised_ = false;
    bool flushing_ = false;
    bool resumeQueued_ = false;   // the input goes on in a later pass of the event loop
    bool peerClosed_ = false;     // the disconnect waits for the input to be delivered
    std::optional<SocketFailure> sendFailure_;     // reported inside flush()
    std::optional<SocketFailure> laterFailure_;    // reported by the socket on its own
};

} // namespace veclan
