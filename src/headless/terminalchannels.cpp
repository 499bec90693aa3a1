#include "headless/terminalchannels.h"

#include "frontend/errortext.h"
#include "headless/terminalstyle.h"

namespace veclan {

TerminalChannels::TerminalChannels(const std::array<QString, 3> &portTexts, Clock clock,
                                   std::FILE *out, std::FILE *err)
    : portTexts_(portTexts), clock_(std::move(clock)), out_(out), err_(err),
      ansi_(TerminalStyle::of(out).colour), errTerminal_(TerminalStyle::of(err).cursorControl)
{
}

void TerminalChannels::setLogColour(LogColour colour)
{
    colour_ = colour == LogColour::Green ? Colour::Green : Colour::Red;
}

void TerminalChannels::appendLogLine(const QString &line)
{
    QByteArray bytes = line.toUtf8();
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
    writeLine(out_, "status: " + text.toUtf8());
}

void TerminalChannels::setIndicator(int server, bool ticked)
{
    indicators_[static_cast<std::size_t>(server)] = ticked;
}

QString TerminalChannels::portEditText(int server) const
{
    return portTexts_[static_cast<std::size_t>(server)];
}

void TerminalChannels::setPortEditEnabled(int server, bool enabled)
{
    editEnabled_[static_cast<std::size_t>(server)] = enabled;
}

void TerminalChannels::showError(const QString &message)
{
    QByteArray line = "error: " + errorBoxText(message).toUtf8();
    if (line == lastError_ && lastErrorWritten_.isValid() && lastErrorWritten_.elapsed() < kRepeatQuietMs)
        return;
    writeLine(err_, line);
    lastError_ = std::move(line);
    lastErrorWritten_.start();
}

void TerminalChannels::remark(const QString &text)
{
    writeLine(err_, text.toUtf8());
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
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stream);
    std::fputc('\n', stream);
    // Each line is whole as soon as it is written: scripts read it while the program runs.
    std::fflush(stream);
}

} // namespace veclan
