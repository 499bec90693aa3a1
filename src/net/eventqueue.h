#pragma once

// The events of the controller's thread on their way to the front end's thread: a locked queue
// and a descriptor that becomes readable when the front end should come and take them. Progress
// (a frame sent, every few milliseconds at full speed) wakes the front end at most once per
// kQuietWake; everything else wakes it at once. Progress that the front end has not taken yet
// is replaced by the newer progress rather than queued behind it, so that a steady transfer
// allocates next to nothing. The front end takes the whole queue at a time, so the order of
// events is kept.

#include "net/controllerevent.h"

#include <chrono>
#include <mutex>
#include <vector>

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
    // Progress: quiet, and in place of a progress event still waiting at the end of the queue.
    bool pushProgress(int block, int blocks, std::uint64_t acknowledgements);
    void wake();

    // Front end's side: every event waiting, oldest first.
    std::vector<ControllerEvent> take();

private:
    using Clock = std::chrono::steady_clock;
    void signal();
    // Under the lock: whether the front end is to be woken now for an event just queued.
    bool wakeFor(bool quiet);

    int fd_;
    std::mutex mutex_;
    std::vector<ControllerEvent> events_;
    bool signalled_ = false;
    Clock::time_point lastWake_{};
};

} // namespace veclan
