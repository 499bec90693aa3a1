/*
 * Turns the chunks that read() brings into whole lines. readAvailable cuts them at line feeds,
 * take gathers the pieces in pending_ or marks the line in dropping_, and endLine emits the
 * outcome and resets both for the next line.
 */
#include "headless/commandreader.h"

#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace veclan {

CommandReader::CommandReader(int fd, QObject *parent)
    : QObject(parent), fd_(fd), notifier_(new QSocketNotifier(fd, QSocketNotifier::Read, this))
{
    connect(notifier_, &QSocketNotifier::activated, this, &CommandReader::readAvailable);
}

void CommandReader::readAvailable()
{
    // Large enough that a flood of junk is taken at the pace the terminal or the pipe brings it.
    char buffer[64 * 1024];
    // One read per activation: a second could block on an empty descriptor, and the notifier fires
    // again while bytes remain.
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        // A descriptor at its end stays readable, so an enabled notifier would fire without pause.
        notifier_->setEnabled(false);
        // The last line may lack its line end.
        if (!pending_.isEmpty() || dropping_)
            endLine();
        emit ended();
        return;
    }
    const char *at = buffer;
    const char *const end = buffer + n;
    while (at < end) {
        const auto *lineEnd = static_cast<const char *>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        take(at, (lineEnd ? lineEnd : end) - at);
        if (!lineEnd)
            break;
        endLine();
        at = lineEnd + 1;
    }
}

void CommandReader::take(const char *bytes, qsizetype size)
{
    if (dropping_)
        return;
    pending_.append(bytes, size);
    // A trailing '\r' counts too: 8192 bytes before the line feed pass, 8193 are dropped.
    if (pending_.size() > kMaxLine) {
        pending_.clear();
        pending_.squeeze();
        dropping_ = true;
    }
}

void CommandReader::endLine()
{
    if (std::exchange(dropping_, false)) {
        emit lineDropped();
        return;
    }
    QByteArray text = std::exchange(pending_, {});
    if (text.endsWith('\r'))
        text.chop(1);
    emit line(QString::fromUtf8(text));
}

} // namespace veclan
