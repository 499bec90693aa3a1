#pragma once

// The events of the controller's thread on their way to the front end's thread: a locked queue
// and a descriptor that becomes readable when the front end should come and take them. Progress
// (a frame sent, every few milliseconds at full speed) wakes the front end at most once per
// kQuietWake; everything else wakes it at once. The front end takes the whole queue at a time,
// so the order of events is kept.

#include "net/controllerevent.h"

#include <chrono>
#include <deque>
#include <mutex>

namespace veclan {

class EventQueue {
public:
    static constexpr std::chrono::milliseconds kQuietWake{40};

    EventQueue();
    ~EventQueue();
    EventQueue(const EventQueue &) = delete;
    EventQueue &operator=(const EventQueue &) = delete;

    // Readable while events wait for the front end.
    int descriptor() const { return fd_; }

    // Controller's side. Returns false when a quiet event was queued without waking the front
    // end: the caller wakes it later (wake()), so that it is never left behind.
    bool push(ControllerEvent event, bool quiet = false);
    void wake();

    // Front end's side: every event waiting, oldest first.
    std::deque<ControllerEvent> take();

private:
    using Clock = std::chrono::steady_clock;
    void signal();

    int fd_;
    std::mutex mutex_;
    std::deque<ControllerEvent> events_;
    bool signalled_ = false;
    Clock::time_point lastWake_{};
};

} // namespace veclan
