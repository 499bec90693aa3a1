#include "headless/outputbacklog.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>

#include <limits.h>
#include <poll.h>
#include <unistd.h>

namespace veclan {

namespace {

// Whether a write of up to PIPE_BUF bytes goes through without waiting: the system's word on a
// pipe, a terminal or a socket; a file always takes bytes.
bool writableNow(int fd, int waitMs = 0)
{
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, waitMs) == 1 && (p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

} // namespace

OutputBacklog::OutputBacklog(int fd, std::function<void(qint64)> dropped, std::function<void()> closed, QObject *parent)
    : QObject(parent), fd_(fd), dropped_(std::move(dropped)), closedCallback_(std::move(closed))
{
}

OutputBacklog::~OutputBacklog() = default;

void OutputBacklog::write(const QByteArray &line)
{
    if (closed_)
        return;
    if (!kept_.isEmpty()) {
        keep(line);
        return;
    }
    const qsizetype n = writeSome(line.constData(), line.size());
    if (n < 0 || n == line.size())
        return;
    keep(line.mid(n));
}

qsizetype OutputBacklog::writeSome(const char *data, qsizetype size)
{
    qsizetype done = 0;
    // PIPE_BUF at a time, each only once the output says it takes that much without waiting.
    while (done < size && writableNow(fd_)) {
        const auto piece = static_cast<std::size_t>(std::min<qsizetype>(PIPE_BUF, size - done));
        const ssize_t n = ::write(fd_, data + done, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EPIPE) {
            closed_ = true;
            kept_.clear();
            setWaiting(false);
            if (closedCallback_)
                closedCallback_();
            return -1;
        }
        // Another failure (a full disk) drops what is left of these bytes; the next line tries again.
        if (n <= 0)
            return size;
        done += n;
    }
    return done;
}

void OutputBacklog::keep(const QByteArray &line)
{
    if (kept_.size() + line.size() > kBound) {
        ++droppedLines_;
        return;
    }
    kept_ += line;
    setWaiting(true);
}

void OutputBacklog::drain()
{
    while (!kept_.isEmpty()) {
        const qsizetype n = writeSome(kept_.constData(), kept_.size());
        if (n <= 0)
            return;   // gone, or it takes nothing now: the notifier comes back when it does
        kept_.remove(0, n);
    }
    setWaiting(false);
    if (droppedLines_ > 0 && dropped_)
        dropped_(std::exchange(droppedLines_, 0));
}

void OutputBacklog::setWaiting(bool waiting)
{
    if (waiting && !notifier_) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
        connect(notifier_, &QSocketNotifier::activated, this, &OutputBacklog::drain);
    }
    if (notifier_)
        notifier_->setEnabled(waiting);
}

void OutputBacklog::flush(std::chrono::milliseconds patience)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + patience;
    while (!closed_ && !kept_.isEmpty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || !writableNow(fd_, static_cast<int>(left.count())))
            break;
        drain();
    }
    // A reader that did not come in time misses what is kept as well: the count says so.
    const qint64 lost = droppedLines_ + kept_.count('\n');
    if (!closed_ && lost > 0 && dropped_)
        dropped_(lost);
    droppedLines_ = 0;
    kept_.clear();
}

} // namespace veclan
