#pragma once

// The event loop of the controller's thread: one epoll wait reports every socket at once, and
// nothing else runs on the thread. Beyond what Qt's own loops do, it tells a socket's owner that
// the system reports the socket broken (reset, or hung up) before it activates any notifier of
// the same wait, so that a handler woken by one connection already knows about another that
// broke at the same moment, without asking the system with a send. Same-thread posts (queued
// calls, deleteLater) cost no system call; a wake from another thread costs one write.
//
// The order within one wake-up: the breaks it reports, then the wake handler (when another
// thread woke the loop), then the sockets' readers and notifiers, then the timers. A reader is
// a plain call that the loop makes for a readable descriptor, without an event and a signal.

#include <QAbstractEventDispatcher>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

namespace veclan {

class EpollDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollDispatcher(QObject *parent = nullptr);
    ~EpollDispatcher() override;

    // The dispatcher of the calling thread, when it is one of these.
    static EpollDispatcher *current();

    // Runs once, at the first wait that reports the descriptor broken, before the wait's
    // notifiers are activated. Replaces an earlier one; unwatchBreak drops it unrun.
    void watchBreak(int fd, std::function<void()> onBreak);
    void unwatchBreak(int fd);

    // Calls call(context) each time a wait finds the descriptor readable (or broken), while
    // reading is on, as it is from the start. unwatchRead drops it.
    using ReadCall = void (*)(void *context);
    void watchRead(int fd, ReadCall call, void *context);
    void setReading(int fd, bool on);
    void unwatchRead(int fd);

    // Runs at each wake-up that another thread asked for (wakeUp), after the breaks of the
    // same wait and before its sockets: whoever feeds the thread from outside takes its turn.
    void setWakeHandler(std::function<void()> handler) { wakeHandler_ = std::move(handler); }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

private:
    using Clock = std::chrono::steady_clock;

    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        QSocketNotifier *exception = nullptr;
        std::function<void()> onBreak;
        ReadCall readCall = nullptr;
        void *readContext = nullptr;
        bool reading = false;
        std::uint32_t generation = 0;
        std::uint32_t events = 0;     // as registered with epoll
        bool registered = false;
    };
    struct Timer {
        int id;
        qint64 interval;
        Qt::TimerType type;
        QObject *object;
        Clock::time_point due;
    };
    struct Ready {
        int fd;
        std::uint32_t generation;
        std::uint32_t events;
    };

    Watch *find(int fd, std::uint32_t generation);
    Watch &watchOf(int fd);
    QSocketNotifier *&slotOf(Watch &w, QSocketNotifier *notifier);
    void update(int fd);
    int waitTimeout(bool mayWait) const;
    int wait(int timeout);
    void reportBreaks();
    int activateNotifiers(bool sockets);
    void activate(const Ready &ready, QSocketNotifier *Watch::*slot);
    void activateRead(const Ready &ready);
    int fireTimers();
    void drainWake();

    int epoll_ = -1;
    int wakeFd_ = -1;
    std::unordered_map<int, Watch> watches_;
    std::uint32_t nextGeneration_ = 1;
    std::vector<Ready> ready_;
    std::vector<Timer> timers_;
    std::atomic<std::thread::id> owner_{};
    std::atomic<bool> wakeSignalled_{false};
    std::atomic<bool> interrupted_{false};
    // Something was posted since the posted events were last sent (Qt wakes the loop for each).
    std::atomic<bool> postsPending_{true};
    bool postedSinceWait_ = false;
    bool wokenFromOutside_ = false;   // the last wait drained the wake descriptor
    std::function<void()> wakeHandler_;
};

} // namespace veclan
