#pragma once

// A clock that stands still until the test moves it: the waits started on it fire, in the order
// of their ends, only inside advance(), each with the clock at its end, so that a test shows
// what a wait holds back and lets go without waiting itself.

#include "frontend/clock.h"

#include <algorithm>
#include <vector>

namespace veclan::test {

class DrivenClock final : public Clock {
public:
    long long nowMs() const override { return now_; }

    std::unique_ptr<Timer> timer(std::function<void()> fire) override
    {
        return std::make_unique<DrivenTimer>(*this, std::move(fire));
    }

    // Moves the clock on by ms, firing every wait that ends on the way; a wait started by one
    // that fires counts from that moment and fires too when it ends within the move.
    void advance(long long ms)
    {
        const long long until = now_ + ms;
        while (DrivenTimer *next = earliestBy(until)) {
            now_ = next->end;
            next->active = false;
            next->fire();
        }
        now_ = until;
    }

private:
    struct DrivenTimer final : Timer {
        DrivenTimer(DrivenClock &clock, std::function<void()> fire) : clock(clock), fire(std::move(fire))
        {
            clock.timers_.push_back(this);
        }
        ~DrivenTimer() override { std::erase(clock.timers_, this); }
        void start(int ms) override
        {
            active = true;
            end = clock.now_ + std::max(ms, 0);
        }
        void stop() override { active = false; }
        bool isActive() const override { return active; }

        DrivenClock &clock;
        std::function<void()> fire;
        bool active = false;
        long long end = 0;
    };

    DrivenTimer *earliestBy(long long until) const
    {
        DrivenTimer *earliest = nullptr;
        for (DrivenTimer *t : timers_) {
            if (t->active && t->end <= until && (!earliest || t->end < earliest->end))
                earliest = t;
        }
        return earliest;
    }

    long long now_ = 0;
    std::vector<DrivenTimer *> timers_;
};

} // namespace veclan::test
