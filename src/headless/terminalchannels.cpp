#include "headless/terminalchannels.h"

#include "frontend/controltext.h"
#include "frontend/errortext.h"
#include "headless/outputbacklog.h"
#include "headless/terminalstyle.h"

#include <QCoreApplication>

#include <cerrno>

#include <unistd.h>

namespace veclan {

namespace {

QByteArray closedLine()
{
    return "veclan: " + QCoreApplication::translate("TerminalChannels", "standard output is closed; its lines are dropped").toUtf8();
}

} // namespace

TerminalChannels::TerminalChannels(std::FILE *out, std::FILE *err)
    : out_(out), err_(err),
      ansi_(TerminalStyle::of(out).colour), errTerminal_(TerminalStyle::of(err).cursorControl)
{
    // Standard output goes through a backlog of its own, written to the descriptor directly:
    // a reader that stops reading holds nothing up, and what it misses is counted.
    const int fd = out_ != err_ ? ::fileno(out_) : -1;
    if (fd >= 0) {
        std::fflush(out_);
        outBacklog_ = std::make_unique<OutputBacklog>(
            fd,
            [this](qint64 dropped) {
                remark(QStringLiteral("veclan: ")
                       + QCoreApplication::translate("TerminalChannels", "%1 lines of standard output were dropped; nobody read them").arg(dropped));
            },
            [this] {
                outClosed_ = true;
                writeLine(err_, closedLine());
            });
    }
}

TerminalChannels::~TerminalChannels()
{
    if (outBacklog_)
        outBacklog_->flush();
}

void TerminalChannels::setLogColour(LogColour colour)
{
    colour_ = colour == LogColour::Green ? Colour::Green : Colour::Red;
}

void TerminalChannels::appendLogLine(const QString &line)
{
    QByteArray bytes = escapeControls(line).toUtf8();
    if (ansi_ && (bold_ || colour_ != Colour::Default)) {
        QByteArray start = "\x1b[";
        start += bold_ ? "1" : "0";
        if (colour_ == Colour::Green)
            start += ";32";
        else if (colour_ == Colour::Red)
            start += ";31";
        bytes = start + 'm' + bytes + "\x1b[0m";
    }
    writeLine(out_, bytes);
}

void TerminalChannels::setStatusText(const QString &text)
{
    if (!quietStatus_.isNull() && text == quietStatus_)
        return;
    quietStatus_.clear();
    lastStatus_ = text;
    writeLine(out_, "status: " + escapeControls(text).toUtf8());
}

void TerminalChannels::setIndicator(int server, bool ticked)
{
    indicators_[static_cast<std::size_t>(server)] = ticked;
}

void TerminalChannels::setPortEditEnabled(int server, bool enabled)
{
    editEnabled_[static_cast<std::size_t>(server)] = enabled;
}

void TerminalChannels::showError(const Reason &reason)
{
    QByteArray line = "error: " + escapeControls(errorBoxText(reason.text)).toUtf8();
    if (line == lastError_ && lastErrorWritten_.isValid() && lastErrorWritten_.elapsed() < kRepeatQuietMs)
        return;
    writeLine(err_, line);
    lastError_ = std::move(line);
    lastErrorWritten_.start();
}

void TerminalChannels::logLinesLeftOut(qint64 count)
{
    remark(QStringLiteral("veclan: ")
           + QCoreApplication::translate("TerminalChannels", "%1 log lines left out; they came faster than they could be written").arg(count));
}

void TerminalChannels::remark(const QString &text)
{
    writeLine(err_, escapeControls(text).toUtf8());
}

void TerminalChannels::clearProgress()
{
    if (progressShown_ && errTerminal_) {
        std::fputs("\r\x1b[K", err_);
        std::fflush(err_);
    }
    progressShown_ = false;
}

void TerminalChannels::writeLine(std::FILE *stream, const QByteArray &line)
{
    clearProgress();
    // A reader that went away (`| head`) ends nothing: the transfer and --once go on, and the
    // lines meant for it are dropped. SIGPIPE is ignored for the whole program, so the write
    // fails with EPIPE instead of ending it.
    if (stream == out_ && outClosed_)
        return;
    if (stream == out_ && outBacklog_) {
        outBacklog_->write(line + '\n');
        return;
    }
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stream);
    std::fputc('\n', stream);
    // Each line is whole as soon as it is written: scripts read it while the program runs.
    std::fflush(stream);
    if (!std::ferror(stream))
        return;
    const bool closed = errno == EPIPE;
    // Another error (a full disk) may pass; the next line tries again.
    std::clearerr(stream);
    if (closed && stream == out_ && out_ != err_) {
        outClosed_ = true;
        writeLine(err_, closedLine());
    }
}

} // namespace veclan
