#include "net/epolldispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace veclan {

namespace {

constexpr std::uint32_t kBroken = EPOLLERR | EPOLLHUP;
// What wakes a notifier of each kind: a broken socket wakes both, so that its owner reads the
// end or fails its write, as Qt's own loops do.
constexpr std::uint32_t kReadable = EPOLLIN | EPOLLRDHUP | kBroken;
constexpr std::uint32_t kWritable = EPOLLOUT | kBroken;
constexpr std::uint32_t kUrgent = EPOLLPRI;

constexpr std::uint64_t pack(int fd, std::uint32_t generation)
{
    return (std::uint64_t(generation) << 32) | std::uint32_t(fd);
}

} // namespace

EpollDispatcher::EpollDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (epoll_ < 0 || wakeFd_ < 0)
        qFatal("veclan: cannot make the controller's event loop: %s", qPrintable(qt_error_string(errno)));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = pack(wakeFd_, 0);
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &ev);
}

EpollDispatcher::~EpollDispatcher()
{
    ::close(wakeFd_);
    ::close(epoll_);
}

EpollDispatcher *EpollDispatcher::current()
{
    return qobject_cast<EpollDispatcher *>(QAbstractEventDispatcher::instance());
}

EpollDispatcher::Watch *EpollDispatcher::find(int fd, std::uint32_t generation)
{
    const auto it = watches_.find(fd);
    if (it == watches_.end() || it->second.generation != generation)
        return nullptr;
    return &it->second;
}

EpollDispatcher::Watch &EpollDispatcher::watchOf(int fd)
{
    Watch &w = watches_[fd];
    if (w.generation == 0)
        w.generation = nextGeneration_++ | 1;   // 0 is the wake descriptor's
    return w;
}

QSocketNotifier *&EpollDispatcher::slotOf(Watch &w, QSocketNotifier *notifier)
{
    switch (notifier->type()) {
    case QSocketNotifier::Read:
        return w.read;
    case QSocketNotifier::Write:
        return w.write;
    case QSocketNotifier::Exception:
        break;
    }
    return w.exception;
}

void EpollDispatcher::watchBreak(int fd, std::function<void()> onBreak)
{
    watchOf(fd).onBreak = std::move(onBreak);
    update(fd);
}

void EpollDispatcher::unwatchBreak(int fd)
{
    const auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    it->second.onBreak = nullptr;
    update(fd);
}

void EpollDispatcher::watchRead(int fd, ReadCall call, void *context)
{
    Watch &w = watchOf(fd);
    w.readCall = call;
    w.readContext = context;
    w.reading = true;
    update(fd);
}

void EpollDispatcher::setReading(int fd, bool on)
{
    const auto it = watches_.find(fd);
    if (it == watches_.end() || !it->second.readCall || it->second.reading == on)
        return;
    it->second.reading = on;
    update(fd);
}

void EpollDispatcher::unwatchRead(int fd)
{
    const auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    it->second.readCall = nullptr;
    it->second.readContext = nullptr;
    it->second.reading = false;
    update(fd);
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = static_cast<int>(notifier->socket());
    slotOf(watchOf(fd), notifier) = notifier;
    update(fd);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = static_cast<int>(notifier->socket());
    const auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    QSocketNotifier *&slot = slotOf(it->second, notifier);
    if (slot == notifier)
        slot = nullptr;
    update(fd);
}

// Brings epoll's interest in the descriptor in line with its watch: one system call, and only
// when something changed.
void EpollDispatcher::update(int fd)
{
    const auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    Watch &w = it->second;
    const bool readable = w.read || (w.readCall && w.reading);
    const std::uint32_t events = (readable ? EPOLLIN | EPOLLRDHUP : 0u) | (w.write ? EPOLLOUT : 0u)
        | (w.exception ? EPOLLPRI : 0u);
    // A broken socket is reported whatever the interest, so a watch of breaks alone needs
    // the descriptor listed with none.
    const bool wanted = events != 0 || w.onBreak || w.readCall;
    if (!wanted) {
        if (w.registered)
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        watches_.erase(it);
        return;
    }
    if (w.registered && w.events == events)
        return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = pack(fd, w.generation);
    if (::epoll_ctl(epoll_, w.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) == 0) {
        w.registered = true;
        w.events = events;
    }
}

void EpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    timers_.push_back({timerId, interval, timerType, object, Clock::now() + std::chrono::milliseconds(interval)});
}

bool EpollDispatcher::unregisterTimer(int timerId)
{
    const auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer &t) { return t.id == timerId; });
    if (it == timers_.end())
        return false;
    timers_.erase(it);
    return true;
}

bool EpollDispatcher::unregisterTimers(QObject *object)
{
    const auto before = timers_.size();
    std::erase_if(timers_, [&](const Timer &t) { return t.object == object; });
    return timers_.size() != before;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> list;
    for (const Timer &t : timers_) {
        if (t.object == object)
            list.append(TimerInfo(t.id, static_cast<int>(t.interval), t.type));
    }
    return list;
}

int EpollDispatcher::remainingTime(int timerId)
{
    for (const Timer &t : timers_) {
        if (t.id == timerId) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.due - Clock::now());
            return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
    }
    return -1;
}

void EpollDispatcher::wakeUp()
{
    // Every post wakes the loop: until then a pass has none to send.
    postsPending_.store(true, std::memory_order_release);
    // Posts from the loop's own thread are seen before its next wait.
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        postedSinceWait_ = true;
        return;
    }
    if (!wakeSignalled_.exchange(true)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void EpollDispatcher::interrupt()
{
    interrupted_.store(true);
    wakeUp();
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    interrupted_.store(false);
    postedSinceWait_ = false;
    if (postsPending_.exchange(false, std::memory_order_acquire))
        QCoreApplication::sendPostedEvents();

    const bool mayWait = flags.testFlag(QEventLoop::WaitForMoreEvents) && !postedSinceWait_
        && !interrupted_.load();
    if (mayWait)
        emit aboutToBlock();
    const int timeout = waitTimeout(mayWait);
    const int n = wait(timeout);
    if (n > 0)
        emit awake();
    int handled = 0;
    if (!interrupted_.load()) {
        // Breaks first, so that nothing of this wake-up sends to a socket it has found broken;
        // then whoever feeds the thread from outside, before any socket of the same wait.
        reportBreaks();
        if (std::exchange(wokenFromOutside_, false) && wakeHandler_) {
            wakeHandler_();
            ++handled;
        }
        handled += activateNotifiers(!flags.testFlag(QEventLoop::ExcludeSocketNotifiers));
    }
    if (!interrupted_.load())
        handled += fireTimers();
    return handled > 0 || postedSinceWait_;
}

int EpollDispatcher::waitTimeout(bool mayWait) const
{
    if (!mayWait)
        return 0;
    if (timers_.empty())
        return -1;
    Clock::time_point due = timers_.front().due;
    for (const Timer &t : timers_)
        due = std::min(due, t.due);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 24 * 3600 * 1000));
}

int EpollDispatcher::wait(int timeout)
{
    std::array<epoll_event, 256> events;
    int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
    if (n < 0)
        n = 0;   // EINTR: a signal came; the loop goes round again
    ready_.clear();
    for (int i = 0; i < n; ++i) {
        const std::uint64_t data = events[static_cast<std::size_t>(i)].data.u64;
        const auto generation = static_cast<std::uint32_t>(data >> 32);
        const int fd = static_cast<int>(static_cast<std::uint32_t>(data));
        if (generation == 0) {
            drainWake();
            wokenFromOutside_ = true;
        }
        else
            ready_.push_back({fd, generation, events[static_cast<std::size_t>(i)].events});
    }
    return n;
}

void EpollDispatcher::drainWake()
{
    // Read, then cleared: a wake that comes before the clear finds it set and writes nothing,
    // but what it posted is already there for this pass; one that comes after writes again.
    // (Cleared first, a write in between would be read away while the flag stayed set, and
    // every later wake would be lost.)
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    wakeSignalled_.store(false);
}

void EpollDispatcher::reportBreaks()
{
    for (const Ready &r : ready_) {
        if (!(r.events & kBroken))
            continue;
        Watch *w = find(r.fd, r.generation);
        if (!w || !w->onBreak)
            continue;
        const std::function<void()> onBreak = std::exchange(w->onBreak, nullptr);
        update(r.fd);
        onBreak();
    }
}

int EpollDispatcher::activateNotifiers(bool sockets)
{
    if (!sockets)
        return 0;
    int handled = 0;
    for (const Ready &r : ready_) {
        // Each is looked up anew: an earlier activation may have ended the socket.
        if (r.events & kReadable) {
            activateRead(r);
            ++handled;
        }
        if (r.events & kWritable) {
            activate(r, &Watch::write);
            ++handled;
        }
        if (r.events & kUrgent) {
            activate(r, &Watch::exception);
            ++handled;
        }
    }
    ready_.clear();
    return handled;
}

void EpollDispatcher::activate(const Ready &ready, QSocketNotifier *Watch::*slot)
{
    Watch *w = find(ready.fd, ready.generation);
    if (!w)
        return;
    QSocketNotifier *notifier = w->*slot;
    if (!notifier || !notifier->isEnabled())
        return;
    QEvent event(QEvent::SockAct);
    QCoreApplication::sendEvent(notifier, &event);
}

void EpollDispatcher::activateRead(const Ready &ready)
{
    Watch *w = find(ready.fd, ready.generation);
    if (!w)
        return;
    if (w->readCall) {
        // Copied out: the call may end the socket and drop its watch.
        if (w->reading) {
            const ReadCall call = w->readCall;
            void *const context = w->readContext;
            call(context);
        }
        return;
    }
    activate(ready, &Watch::read);
}

int EpollDispatcher::fireTimers()
{
    if (timers_.empty())
        return 0;
    const Clock::time_point now = Clock::now();
    std::vector<int> due;
    for (const Timer &t : timers_) {
        if (t.due <= now)
            due.push_back(t.id);
    }
    int fired = 0;
    for (int id : due) {
        const auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer &t) { return t.id == id; });
        if (it == timers_.end())
            continue;   // stopped by an earlier timer's handler
        // A loop held up fires once and counts on from now, not a burst to catch up.
        it->due += std::chrono::milliseconds(it->interval);
        if (it->due <= now)
            it->due = now + std::chrono::milliseconds(it->interval);
        QObject *object = it->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++fired;
    }
    return fired;
}

} // namespace veclan
