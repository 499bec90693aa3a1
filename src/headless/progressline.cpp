#include "headless/progressline.h"

#include "headless/terminalchannels.h"
#include "engine/engine.h"
#include "net/controller.h"

#include <cstdio>

namespace veclan {

namespace {
constexpr int kRefreshMs = 200;
constexpr qint64 kSilenceMs = 5000;
}

ProgressLine::ProgressLine(Controller &controller, TerminalChannels &channels, QObject *parent)
    : QObject(parent), controller_(controller), channels_(channels)
{
    if (!channels_.errIsTerminal())
        return;
    connect(&timer_, &QTimer::timeout, this, &ProgressLine::refresh);
    timer_.start(kRefreshMs);
    sinceAck_.start();
}

void ProgressLine::refresh()
{
    const std::uint64_t acks = controller_.engine().acknowledgements();
    if (acks != lastAcks_) {
        lastAcks_ = acks;
        sinceAck_.restart();
    }
    const ControllerState &s = controller_.state();
    // The end of a transfer is the last data frame's state with no block left to send.
    const bool ended = s.LinkState == kDataOut && s.SubBlock == 8 && s.CurBlock >= s.BlockCount;
    if (acks == 0 || ended) {
        channels_.clearProgress();
        return;
    }
    const int blocks = s.BlockCount == 0 ? 1 : s.BlockCount;
    const int block = qMin(s.SendPos / 256 + 1, blocks);
    QByteArray line = QStringLiteral("block %1/%2, %3 acknowledgements")
                          .arg(block).arg(blocks).arg(acks).toUtf8();
    if (sinceAck_.elapsed() >= kSilenceMs)
        line += QStringLiteral(", no acknowledgement for %1 s").arg(sinceAck_.elapsed() / 1000).toUtf8();
    std::fprintf(channels_.err(), "\r\x1b[K%s", line.constData());
    std::fflush(channels_.err());
    channels_.setProgressShown(true);
}

} // namespace veclan
