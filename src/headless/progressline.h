#pragma once

// While a transfer runs and standard error is a terminal, one line there that counts blocks and
// acknowledgements and says when the machine has stopped answering. It only reads the state on
// a timer of its own, so it never holds back a send.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>

namespace veclan {

class Controller;
class TerminalChannels;

class ProgressLine : public QObject {
    Q_OBJECT
public:
    ProgressLine(Controller &controller, TerminalChannels &channels, QObject *parent = nullptr);

private:
    void refresh();

    Controller &controller_;
    TerminalChannels &channels_;
    QTimer timer_;
    QElapsedTimer sinceAck_;
    std::uint64_t lastAcks_ = 0;
};

} // namespace veclan
