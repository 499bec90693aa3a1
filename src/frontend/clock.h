#pragma once

// The time that the front ends' short waits run on (the launcher's pace between updates, the
// watcher's quiet period after a change): the steady clock with Qt's timers, or in the tests a
// clock moved by hand, so that what a wait holds back, and when it lets it go, is seen at once
// and the same on a loaded machine.

#include <functional>
#include <memory>

namespace veclan {

class Clock {
public:
    // A single-shot wait that calls back on the thread that made it.
    class Timer {
    public:
        virtual ~Timer() = default;
        virtual void start(int ms) = 0;   // restarts a wait that runs
        virtual void stop() = 0;
        virtual bool isActive() const = 0;
    };

    virtual ~Clock() = default;
    // Milliseconds from a fixed moment of this clock.
    virtual long long nowMs() const = 0;
    virtual std::unique_ptr<Timer> timer(std::function<void()> fire) = 0;

    // The steady clock and QTimer.
    static Clock &steady();
};

} // namespace veclan
