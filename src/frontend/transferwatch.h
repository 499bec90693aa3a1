#pragma once

// Tells when a transfer under way stops short, so that the front ends can say where: a
// connection of the machine closes and is not back within kReturnMs (the emulator killed), or
// the machine stops acknowledging for kQuietMs (held by a debugger, SIGSTOP, a hung emulator).
// A port that comes back at once is a machine that reconnects, and the transfer goes on where
// it was, after a new link initialisation. Frames go out every 39 acknowledgements, so a
// machine that still answers is never that quiet. A frame after such a silence is the machine
// answering again.
//
// It stands between the controller and the front end's operator channels, passing every call on
// unchanged and noting the ticks of the indicators: the controller's own word on whether each
// port has its client.

#include "core/operatorchannels.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>

namespace veclan {

class ControllerThread;

// Where a transfer stopped: block (from 0) of blocks of the image named, and why.
struct TransferStop {
    QString image;    // the file name of the image, empty when not known
    int block = 0;
    int blocks = 0;
    int port = 0;     // 5, 6 or 7: that port's connection closed; 0: the machine went quiet
    int quietSeconds = 0;
};

class TransferWatch : public QObject, public OperatorChannels {
    Q_OBJECT
public:
    static constexpr int kQuietMs = 5000;
    static constexpr int kReturnMs = 1000;

    explicit TransferWatch(OperatorChannels &channels, QObject *parent = nullptr, int quietMs = kQuietMs);

    // Follows the controller's transfer events; once, before the servers start.
    void follow(const ControllerThread &controller);

    void setLogColour(LogColour colour) override { channels_.setLogColour(colour); }
    void setLogBold() override { channels_.setLogBold(); }
    void appendLogLine(const QString &line) override { channels_.appendLogLine(line); }
    void setStatusText(const QString &text) override { channels_.setStatusText(text); }
    void setIndicator(int server, bool ticked) override;
    void setPortEditEnabled(int server, bool enabled) override { channels_.setPortEditEnabled(server, enabled); }
    void showError(const Reason &reason) override { channels_.showError(reason); }
    void logLinesLeftOut(qint64 count) override { channels_.logLinesLeftOut(count); }

signals:
    void stopped(const veclan::TransferStop &stop);
    // After a silence the machine answers again: a frame of the block given went out.
    void resumed(const veclan::TransferStop &at);

private:
    void onFrameSent(int block, int blocks);
    void onQuiet();
    void onGone();
    void stop(int port);

    OperatorChannels &channels_;
    QTimer quiet_;
    QTimer gone_;
    std::array<bool, 3> connected_{};
    QString image_;
    int block_ = 0;
    int blocks_ = 0;
    bool running_ = false;
    bool silent_ = false;
};

// What standard error says of a stop, and how to go on:
// "the transfer of game.rom stopped at block 71 of 191: P5 disconnected; ...".
QString transferStopText(const TransferStop &stop);
QString transferResumedText(const TransferStop &at);

} // namespace veclan
