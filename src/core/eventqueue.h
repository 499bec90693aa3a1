#pragma once

// The events of the controller's thread on their way to the front end's thread: a locked queue
// and a descriptor that becomes readable when the front end should come and take them. Progress
// (a frame sent, every few milliseconds at full speed) wakes the front end at most once per
// kQuietWake; everything else wakes it at once. Progress that the front end has not taken yet
// is replaced by the newer progress rather than queued behind it, so that a steady transfer
// allocates next to nothing. The front end takes the whole queue at a time, so the order of
// events is kept.
//
// The queue is bounded: once kBound events wait, the log lines that come (a flood of
// connections from anywhere) are not queued but counted, with what their colour, weight and
// indicator calls leave behind, and a repeat of the last error or status text is dropped; the
// front end is told of the stretch as one event where it comes in the order. Lines that wait
// behind kBound others would scroll out of the log before anybody could read them.

#include "core/controllerevent.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace veclan {

class EventQueue {
public:
    static constexpr std::chrono::milliseconds kQuietWake{40};
    static constexpr std::size_t kBound = 30000;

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
    // Whether the front end, after an event was queued: is woken already, is to be woken now,
    // or is left asleep (a quiet event soon after the last wake).
    enum class Wake { Already, Now, Later };
    Wake wakeFor(bool quiet);   // under the lock
    // Out of the lock: gives the wake it decided on; false when the front end stays asleep.
    bool woken(Wake wake);
    // Under the lock, past the bound: takes the event into the stretch left out, or says that
    // it must be queued after all.
    bool leaveOut(const ControllerEvent &event);
    void closeStretch();

    int fd_;
    std::mutex mutex_;
    std::vector<ControllerEvent> events_;
    // The stretch being left out, a LinesLeftOut event, while its number is not 0.
    ControllerEvent leftOut_{.kind = ControllerEvent::Kind::LinesLeftOut};

    bool signalled_ = false;
    Clock::time_point lastWake_{};
};

} // namespace veclan
