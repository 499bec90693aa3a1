/*
 * Puts Qt behind the clock interface: elapsed milliseconds, and single-shot timers that fire only
 * while their thread's event loop runs.
 */
#include "frontend/clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace veclan {

namespace {

class QtTimer final : public Clock::Timer {
public:
    explicit QtTimer(std::function<void()> fire)
    {
        timer_.setSingleShot(true);
        // Without a context object the callback runs directly in the timer's thread.
        QObject::connect(&timer_, &QTimer::timeout, std::move(fire));
    }
    void start(int ms) override { timer_.start(ms); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

class SteadyClock final : public Clock {
public:
    SteadyClock() { started_.start(); }
    long long nowMs() const override { return started_.elapsed(); }
    std::unique_ptr<Timer> timer(std::function<void()> fire) override { return std::make_unique<QtTimer>(std::move(fire)); }

private:
    QElapsedTimer started_;
};

} // namespace

Clock &Clock::steady()
{
    // Made on the first call, which is therefore the moment nowMs() counts from.
    static SteadyClock clock;
    return clock;
}

} // namespace veclan
