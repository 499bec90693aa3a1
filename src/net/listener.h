#pragma once

// The listening socket of a port server: Qt's server, which hands each accepted descriptor to
// the port server instead of wrapping it in a socket object of its own.

#include <QTcpServer>

#include <functional>

namespace veclan {

class Listener : public QTcpServer {
    Q_OBJECT
public:
    using AcceptHandler = std::function<void(qintptr descriptor)>;
    explicit Listener(AcceptHandler onAccepted) : onAccepted_(std::move(onAccepted)) {}

protected:
    void incomingConnection(qintptr descriptor) override { onAccepted_(descriptor); }

private:
    AcceptHandler onAccepted_;
};

} // namespace veclan
