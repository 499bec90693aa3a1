#pragma once

// While a transfer runs and standard error is a terminal, one line there that counts blocks and
// acknowledgements and says when the machine has stopped answering. It follows the controller's
// transfer events, which come on the front end's thread, so it never holds back a send; a timer
// of its own tells a silence.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace veclan {

class ControllerThread;
class TerminalChannels;

class ProgressLine : public QObject {
    Q_OBJECT
public:
    ProgressLine(ControllerThread &controller, TerminalChannels &channels, QObject *parent = nullptr);

private:
    void onFrameSent(int block, int blocks, quint64 acknowledgements);
    void onTransferFinished();
    void refresh();

    TerminalChannels &channels_;
    QTimer timer_;
    QElapsedTimer sinceFrame_;
    bool running_ = false;
    int block_ = 0;
    int blocks_ = 0;
    quint64 acknowledgements_ = 0;
};

} // namespace veclan
