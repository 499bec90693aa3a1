#include "headless/commandreader.h"

#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <unistd.h>

namespace veclan {

namespace {
// A line longer than this is no command; it is cut so that the reader's memory stays bounded.
constexpr qsizetype kMaxLine = 64 * 1024;
}

CommandReader::CommandReader(int fd, QObject *parent)
    : QObject(parent), fd_(fd), notifier_(new QSocketNotifier(fd, QSocketNotifier::Read, this))
{
    connect(notifier_, &QSocketNotifier::activated, this, &CommandReader::readAvailable);
}

void CommandReader::readAvailable()
{
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        notifier_->setEnabled(false);
        if (!pending_.isEmpty())
            emit line(QString::fromUtf8(std::exchange(pending_, {})));
        return;
    }
    pending_.append(buffer, n);
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        QByteArray text = pending_.left(end);
        pending_.remove(0, end + 1);
        if (text.endsWith('\r'))
            text.chop(1);
        emit line(QString::fromUtf8(text));
    }
    if (pending_.size() > kMaxLine)
        pending_.truncate(kMaxLine);
}

} // namespace veclan
