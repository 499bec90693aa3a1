#include "core/eventqueue.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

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

inline EventQueue::Wake EventQueue::wakeFor(bool quiet)
{
    if (signalled_)
        return Wake::Already;
    const Clock::time_point now = Clock::now();
    if (quiet && now - lastWake_ < kQuietWake)
        return Wake::Later;
    signalled_ = true;
    lastWake_ = now;
    return Wake::Now;
}

inline bool EventQueue::woken(Wake wake)
{
    if (wake == Wake::Now)
        signal();
    return wake != Wake::Later;
}

bool EventQueue::push(ControllerEvent event, bool quiet)
{
    Wake wake = Wake::Already;
    {
        const std::lock_guard lock(mutex_);
        if (events_.size() >= kBound && leaveOut(event))
            return true;
        closeStretch();
        events_.push_back(std::move(event));
        wake = wakeFor(quiet);
    }
    return woken(wake);
}

bool EventQueue::leaveOut(const ControllerEvent &event)
{
    using Kind = ControllerEvent::Kind;
    ControllerEvent &s = leftOut_;
    switch (event.kind) {
    case Kind::LogLine:
        ++s.number;
        return true;
    case Kind::LogColour:
        s.colour = event.colour;
        s.flag = true;
        return true;
    case Kind::LogBold:
        s.index = 1;
        return true;
    case Kind::Indicator: {
        const int shift = 2 * event.index;
        s.value = (s.value & ~(3 << shift)) | ((event.flag ? 3 : 2) << shift);
        return true;
    }
    case Kind::Error:
    case Kind::StatusText:
        // The same text once more says nothing new; the first of a new one goes in its place.
        return !events_.empty() && events_.back().kind == event.kind && events_.back().text == event.text;
    default:
        return false;
    }
}

void EventQueue::closeStretch()
{
    if (leftOut_.number == 0 && leftOut_.value == 0 && !leftOut_.flag && leftOut_.index == 0)
        return;
    events_.push_back(std::exchange(leftOut_, ControllerEvent{.kind = ControllerEvent::Kind::LinesLeftOut}));
}

bool EventQueue::pushProgress(int block, int blocks, std::uint64_t acknowledgements)
{
    Wake wake = Wake::Already;
    {
        const std::lock_guard lock(mutex_);
        if (!events_.empty() && events_.back().kind == ControllerEvent::Kind::FrameSent) {
            ControllerEvent &last = events_.back();
            last.index = block;
            last.value = blocks;
            last.number = acknowledgements;
        } else {
            events_.push_back({.kind = ControllerEvent::Kind::FrameSent, .index = block, .value = blocks,
                               .number = acknowledgements});
        }
        wake = wakeFor(true);
    }
    return woken(wake);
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

std::vector<ControllerEvent> EventQueue::take()
{
    // The descriptor is cleared before the queue is taken: an event pushed in between is
    // either taken now or signals again.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
    std::vector<ControllerEvent> taken;
    const std::lock_guard lock(mutex_);
    // Moved out, not swapped: the queue keeps its memory on the controller's thread, which then
    // allocates nothing for the next events, and the front end reads only memory of its own.
    closeStretch();
    taken.reserve(events_.size());
    std::move(events_.begin(), events_.end(), std::back_inserter(taken));
    events_.clear();
    signalled_ = false;
    return taken;
}

} // namespace veclan
