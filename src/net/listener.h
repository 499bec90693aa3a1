#pragma once

// The listening socket of a port server. Qt's server opens it, so that a port that cannot be
// listened on fails with Qt's own texts; the accepting is done here. Qt's accept keeps the
// first error its socket engine ever had: once the backlog has run empty (a temporary error),
// running out of descriptors reads as temporary too, and its server tries again on every pass
// of the event loop with the processor fully busy and nothing said.

#include <QTcpServer>

#include <functional>

class QSocketNotifier;

namespace veclan {

class Listener : public QObject {
    Q_OBJECT
public:
    using AcceptHandler = std::function<void(qintptr descriptor)>;
    // The system's error number of an accept that failed for another reason than an empty
    // backlog or a client that left while it waited; accepting is paused until resume().
    using FailureHandler = std::function<void(int systemError)>;

    // A burst of connects must leave the other ports their turn: one pass of the event loop
    // accepts at most this many clients, and the rest wait for the next.
    static constexpr int kAcceptsPerTurn = 32;

    Listener(AcceptHandler onAccepted, FailureHandler onFailure);
    ~Listener() override;

    // False when the system refuses; errorString() and serverError() then say why.
    bool listen(const QHostAddress &address, quint16 port);
    void close();
    bool isListening() const { return server_.isListening(); }
    quint16 serverPort() const { return server_.serverPort(); }
    QString errorString() const { return server_.errorString(); }
    QAbstractSocket::SocketError serverError() const { return server_.serverError(); }

    void resume();

private:
    void acceptWaiting();

    QTcpServer server_;
    QSocketNotifier *notifier_ = nullptr;
    AcceptHandler onAccepted_;
    FailureHandler onFailure_;
};

} // namespace veclan
