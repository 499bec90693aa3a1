#include "headless/progressline.h"

#include "headless/terminalchannels.h"
#include "core/controllerthread.h"

#include <QCoreApplication>

#include <cstdio>

namespace veclan {

namespace {
// Progress comes already thinned out, at most every few tens of milliseconds, each the newest:
// the line is drawn as it comes, and the timer only counts a silence.
constexpr int kSilenceLookMs = 1000;
// In milliseconds, while the line shows whole seconds: after 5400 ms it says 5 s.
constexpr qint64 kSilenceMs = 5000;
}

ProgressLine::ProgressLine(ControllerThread &controller, TerminalChannels &channels, QObject *parent)
    : QObject(parent), channels_(channels)
{
    if (!channels_.errIsTerminal())
        return;
    connect(&controller, &ControllerThread::frameSent, this, &ProgressLine::onFrameSent);
    connect(&controller, &ControllerThread::transferFinished, this, &ProgressLine::onTransferFinished);
    connect(&timer_, &QTimer::timeout, this, &ProgressLine::refresh);
    timer_.setInterval(kSilenceLookMs);
}

void ProgressLine::onFrameSent(int block, int blocks, quint64 acknowledgements)
{
    running_ = true;
    block_ = block;
    blocks_ = blocks;
    acknowledgements_ = acknowledgements;
    sinceFrame_.restart();
    if (!timer_.isActive())
        timer_.start();
    refresh();
}

void ProgressLine::onTransferFinished()
{
    running_ = false;
    timer_.stop();
    channels_.clearProgress();
}

void ProgressLine::refresh()
{
    if (!running_)
        return;
    // An empty image still goes out as one block.
    const int blocks = qMax(blocks_, 1);
    QByteArray line = QCoreApplication::translate("ProgressLine", "block %1/%2, %3 acknowledgements")
                          .arg(qMin(block_ + 1, blocks)).arg(blocks).arg(acknowledgements_).toUtf8();
    // Frames go out every 39 acknowledgements: a machine that answers is never quiet this long.
    if (sinceFrame_.elapsed() >= kSilenceMs)
        line += QCoreApplication::translate("ProgressLine", ", no acknowledgement for %1 s").arg(sinceFrame_.elapsed() / 1000).toUtf8();
    std::fprintf(channels_.err(), "\r\x1b[K%s", line.constData());
    std::fflush(channels_.err());
    channels_.setProgressShown(true);
}

} // namespace veclan
