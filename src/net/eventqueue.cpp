/*
 * Passes events between two threads through a mutex-guarded deque, with an eventfd to signal them;
 * signalled_ marks a wake not yet answered, set by push() or wake() and cleared by take(), so
 * pushes in between write nothing.
 */
#include "net/eventqueue.h"

#include <QtGlobal>

#include <cerrno>

#include <sys/eventfd.h>
#include <unistd.h>

namespace veclan {

EventQueue::EventQueue() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd_ < 0)
        qFatal("veclan: cannot make the controller's event queue: %s", qPrintable(qt_error_string(errno)));
}

EventQueue::~EventQueue()
{
    ::close(fd_);
}

bool EventQueue::push(ControllerEvent event, bool quiet)
{
    bool wakeNow = false;
    {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        if (signalled_)
            return true;
        const Clock::time_point now = Clock::now();
        // Loud wakes restart the interval too: after one at 100 ms, a quiet push at 130 returns
        // false, one at 140 signals.
        wakeNow = !quiet || now - lastWake_ >= kQuietWake;
        if (wakeNow) {
            signalled_ = true;
            lastWake_ = now;
        }
    }
    // Written outside the lock, so take() may empty the queue first; a later take() can then find
    // nothing.
    if (wakeNow)
        signal();
    return wakeNow;
}

void EventQueue::wake()
{
    {
        const std::lock_guard lock(mutex_);
        if (signalled_ || events_.empty())
            return;
        signalled_ = true;
        lastWake_ = Clock::now();
    }
    signal();
}

void EventQueue::signal()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

std::deque<ControllerEvent> EventQueue::take()
{
    // The descriptor is cleared before the queue is taken: an event pushed in between is
    // either taken now or signals again.
    std::uint64_t count = 0;
    // Nonblocking, so take() returns even when nothing was signalled.
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
    std::deque<ControllerEvent> taken;
    const std::lock_guard lock(mutex_);
    taken.swap(events_);
    signalled_ = false;
    return taken;
}

} // namespace veclan
