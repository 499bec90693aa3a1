/*
 * Watches a running transfer with two one-shot timers and tells where it stopped. Frame events
 * restart the quiet timer, while an indicator that clears during a transfer starts the return
 * timer. When either finds the trouble still there, stop() emits the position noted from the last
 * frame. Indicator calls reach the wrapped channels before they are noted here. The text functions
 * at the end turn an emitted TransferStop into a sentence for the operator.
 */
#include "frontend/transferwatch.h"

#include "core/controllerthread.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <utility>

namespace veclan {

namespace {

// As the progress line counts them: from 1, an empty image still one block.
QString blockText(int block, int blocks)
{
    // Block 70 of 191 reads "block 71 of 191", and 0 of 0 reads "block 1 of 1"; the clamp keeps
    // the number within the total.
    const int total = qMax(blocks, 1);
    return QCoreApplication::translate("TransferWatch", "block %1 of %2").arg(qBound(1, block + 1, total)).arg(total);
}

QString transferText(const QString &image)
{
    return image.isEmpty() ? QCoreApplication::translate("TransferWatch", "the transfer") : QCoreApplication::translate("TransferWatch", "the transfer of %1").arg(image);
}

} // namespace

TransferWatch::TransferWatch(OperatorChannels &channels, QObject *parent, int quietMs)
    : QObject(parent), channels_(channels)
{
    quiet_.setSingleShot(true);
    quiet_.setInterval(quietMs);
    connect(&quiet_, &QTimer::timeout, this, &TransferWatch::onQuiet);
    gone_.setSingleShot(true);
    gone_.setInterval(kReturnMs);
    connect(&gone_, &QTimer::timeout, this, &TransferWatch::onGone);
}

void TransferWatch::follow(const ControllerThread &controller)
{
    // A load sets the transfer back to its start: what ran before it is over, not stopped.
    connect(&controller, &ControllerThread::imageLoaded, this, [this](quint64, const QString &path) {
        image_ = QFileInfo(path).fileName();
        running_ = false;
        silent_ = false;
        quiet_.stop();
    });
    connect(&controller, &ControllerThread::frameSent, this,
            [this](int block, int blocks, quint64) { onFrameSent(block, blocks); });
    connect(&controller, &ControllerThread::transferFinished, this, [this] {
        running_ = false;
        silent_ = false;
        quiet_.stop();
    });
}

void TransferWatch::setIndicator(int server, bool ticked)
{
    channels_.setIndicator(server, ticked);
    connected_[static_cast<std::size_t>(server)] = ticked;
    // The wait counts from the first port that closed: a second one closing meanwhile does not
    // extend it.
    if (!ticked && running_ && !gone_.isActive())
        gone_.start();
}

void TransferWatch::onGone()
{
    if (!running_)
        return;
    // Judges the ports as they stand now, so one that closed and came back is passed over. The
    // lowest unticked index is the one reported: with 1 and 2 unticked, that is P6.
    for (std::size_t i = 0; i < connected_.size(); ++i) {
        if (!connected_[i]) {
            stop(int(i) + 5);
            return;
        }
    }
}

void TransferWatch::onFrameSent(int block, int blocks)
{
    block_ = block;
    blocks_ = blocks;
    running_ = true;
    quiet_.start();
    // The flag is cleared as it is read, so only the first frame after a silence emits resumed.
    if (std::exchange(silent_, false))
        emit resumed({image_, block, blocks, 0, 0});
}

void TransferWatch::onQuiet()
{
    // stop() clears running_, so the flags are set after it; with running_ set again, a port that
    // closes during the silence is still reported through onGone().
    stop(0);
    // The transfer may still go on, should the machine come back.
    running_ = true;
    silent_ = true;
}

void TransferWatch::stop(int port)
{
    running_ = false;
    quiet_.stop();
    gone_.stop();
    // The interval is in milliseconds: 5000 gives 5 seconds.
    emit stopped({image_, block_, blocks_, port, int(quiet_.interval() / 1000)});
}

QString transferStopText(const TransferStop &stop)
{
    if (stop.port != 0)
        return QCoreApplication::translate("TransferWatch", "%1 stopped at %2: P%3 disconnected; connect the machine again and it goes on from "
                              "there, or open the image again and load from the LAN (F1+F3+F11) to send it from "
                              "its first block")
            .arg(transferText(stop.image), blockText(stop.block, stop.blocks)).arg(stop.port);
    return QCoreApplication::translate("TransferWatch", "%1 is stuck at %2: no acknowledgement for %3 s; open the image again and load from the "
                          "LAN (F1+F3+F11) to send it from its first block")
        .arg(transferText(stop.image), blockText(stop.block, stop.blocks)).arg(stop.quietSeconds);
}

QString transferResumedText(const TransferStop &at)
{
    return QCoreApplication::translate("TransferWatch", "the machine answers again: %1 goes on at %2").arg(transferText(at.image), blockText(at.block, at.blocks));
}

} // namespace veclan
