// The controller's event loop on its own: what runs in which order within one wake-up (the
// breaks it reports, then the wake another thread asked for, then the readers, then the
// timers), breaks of every kind reported before any notifier, readers called straight and
// turned off and on, a reader that ends its own socket, timers and what they have left, a wake
// from another thread that is never lost, and an interrupt that ends the pass.

#include "net/epolldispatcher.h"
#include "support/epolltestmain.h"

#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace veclan;

namespace {

// Two connected stream sockets; the test holds both ends.
struct Pair {
    Pair() { QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0); }
    ~Pair()
    {
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    void write(int end, char byte = 'x') { QCOMPARE(::write(fds[end], &byte, 1), ssize_t(1)); }
    // The peer goes away: the other end hangs up for good.
    void closeEnd(int end)
    {
        ::close(fds[end]);
        fds[end] = -1;
    }
    int fds[2] = {-1, -1};
};

EpollDispatcher &loop()
{
    return *EpollDispatcher::current();
}

// One pass of the loop that waits at most `ms` for something to happen.
void pass(int ms = 1000)
{
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(ms);
    loop().processEvents(QEventLoop::WaitForMoreEvents);
}

struct Log {
    QStringList entries;
    static void read(void *log) { static_cast<Log *>(log)->entries << QStringLiteral("read"); }
};

// A TCP connection on 127.0.0.1 whose client resets it: the accepted end is left broken.
int resetConnection()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(listener);
        return -1;
    }
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int connected = ::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address);
    const int accepted = connected == 0 ? ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC) : -1;
    const linger reset{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(client);
    ::close(listener);
    return accepted;
}

} // namespace

class TestEpollDispatcher : public QObject {
    Q_OBJECT
private slots:
    void orderWithinOneWakeUp();
    void breaksBeforeAnyNotifier_data();
    void breaksBeforeAnyNotifier();
    void timersAndTheirRemainingTime_data();
    void timersAndTheirRemainingTime();
    void heldUpTimerFiresOnce();
    void wakeFromAnotherThread_data();
    void wakeFromAnotherThread();
    void interruptEndsThePass_data();
    void interruptEndsThePass();
    void readerCalledWhileReadingIsOn();
    void readerThatEndsItsSocket();
    void wakesFromAnotherThreadAreNeverLost();
};

void TestEpollDispatcher::orderWithinOneWakeUp()
{
    Pair broken, readable;
    Log log;
    loop().watchBreak(broken.fds[0], [&] { log.entries << QStringLiteral("break"); });
    loop().watchRead(readable.fds[0], &Log::read, &log);
    loop().setWakeHandler([&] { log.entries << QStringLiteral("wake"); });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { log.entries << QStringLiteral("timer"); });
    timer.start(0);

    // Everything is ready before the wait: the wake from another thread, bytes to read and a
    // socket whose peer is gone.
    EpollDispatcher *dispatcher = &loop();
    std::thread([dispatcher] { dispatcher->wakeUp(); }).join();
    readable.write(1);
    broken.closeEnd(1);
    QTest::qSleep(5);
    loop().processEvents(QEventLoop::WaitForMoreEvents);
    QCOMPARE(log.entries, (QStringList{"break", "wake", "read", "timer"}));

    // A wake-up that no other thread asked for runs no wake handler.
    log.entries.clear();
    readable.write(1);
    pass();
    QCOMPARE(log.entries, QStringList{"read"});

    loop().setWakeHandler(nullptr);
    loop().unwatchRead(readable.fds[0]);
    loop().unwatchBreak(broken.fds[0]);
}

void TestEpollDispatcher::readerCalledWhileReadingIsOn()
{
    Pair p;
    Log log;
    loop().watchRead(p.fds[0], &Log::read, &log);
    p.write(1);
    pass();
    QCOMPARE(log.entries, QStringList{"read"});

    // Off, the bytes wait and nothing is called, however often the loop goes round.
    loop().setReading(p.fds[0], false);
    log.entries.clear();
    for (int i = 0; i < 3; ++i)
        pass(10);
    QVERIFY(log.entries.isEmpty());

    // On again, the waiting bytes are reported at once.
    loop().setReading(p.fds[0], true);
    pass();
    QCOMPARE(log.entries, QStringList{"read"});

    // Dropped, it is never called again.
    loop().unwatchRead(p.fds[0]);
    log.entries.clear();
    p.write(1);
    pass(10);
    QVERIFY(log.entries.isEmpty());
}

void TestEpollDispatcher::readerThatEndsItsSocket()
{
    // The first reader of the wait drops its own watch and the other socket's; the loop goes
    // on with what is still watched and calls nothing that was dropped.
    Pair a, b;
    struct Context {
        Pair *a, *b;
        int calls = 0;
    } context{&a, &b};
    const EpollDispatcher::ReadCall ending = [](void *p) {
        auto *c = static_cast<Context *>(p);
        ++c->calls;
        loop().unwatchRead(c->a->fds[0]);
        loop().unwatchRead(c->b->fds[0]);
    };
    loop().watchRead(a.fds[0], ending, &context);
    loop().watchRead(b.fds[0], ending, &context);
    a.write(1);
    b.write(1);
    QTest::qSleep(5);
    pass();
    QCOMPARE(context.calls, 1);
    pass(10);
    QCOMPARE(context.calls, 1);
}

void TestEpollDispatcher::wakesFromAnotherThreadAreNeverLost()
{
    // Another thread wakes the loop again and again while it waits and runs; each of its
    // wakes is followed by a run of the wake handler, however they fall.
    std::atomic<int> given{0};
    int seen = 0;
    loop().setWakeHandler([&] { seen = given.load(); });
    std::atomic<bool> done{false};
    EpollDispatcher *dispatcher = &loop();
    std::thread waker([&, dispatcher] {
        for (int i = 1; i <= 2000; ++i) {
            given.store(i);
            dispatcher->wakeUp();
            if (i % 100 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done.store(true);
    });
    // Bounded by the waker, which ends within milliseconds; then a few passes for the last.
    while (!done.load())
        pass(100);
    waker.join();
    for (int i = 0; i < 20 && seen != 2000; ++i)
        pass(50);
    QCOMPARE(seen, 2000);
    loop().setWakeHandler(nullptr);
}

void TestEpollDispatcher::breaksBeforeAnyNotifier_data()
{
    QTest::addColumn<QString>("breaking");    // close: the peer is gone; reset: a TCP peer reset; shutdown: the peer writes no more
    QTest::addColumn<QString>("beside");      // what else the same wait reports: reader, read, write (notifiers) or own (its own read notifier)
    QTest::addColumn<QStringList>("order");
    QTest::newRow("peer gone, a reader beside") << "close" << "reader" << QStringList{"break", "read"};
    QTest::newRow("peer gone, a read notifier beside") << "close" << "read" << QStringList{"break", "notified"};
    QTest::newRow("peer gone, a write notifier beside") << "close" << "write" << QStringList{"break", "notified"};
    QTest::newRow("peer gone, its own read notifier") << "close" << "own" << QStringList{"break", "notified"};
    QTest::newRow("TCP peer reset, a reader beside") << "reset" << "reader" << QStringList{"break", "read"};
    QTest::newRow("TCP peer reset, its own read notifier") << "reset" << "own" << QStringList{"break", "notified"};
    // Half closed is no break: the socket still takes what is sent to it.
    QTest::newRow("peer writes no more, its own read notifier") << "shutdown" << "own" << QStringList{"notified"};
}

void TestEpollDispatcher::breaksBeforeAnyNotifier()
{
    QFETCH(QString, breaking);
    QFETCH(QString, beside);
    QFETCH(QStringList, order);
    Pair broken, other;
    int fd = broken.fds[0];
    if (breaking == QLatin1String("reset")) {
        fd = resetConnection();
        QVERIFY(fd >= 0);
    }
    Log log;
    loop().watchBreak(fd, [&] { log.entries << QStringLiteral("break"); });
    std::unique_ptr<QSocketNotifier> notifier;
    if (beside == QLatin1String("reader")) {
        loop().watchRead(other.fds[0], &Log::read, &log);
        other.write(1);
    } else {
        const bool own = beside == QLatin1String("own");
        notifier = std::make_unique<QSocketNotifier>(own ? fd : other.fds[0],
                                                     beside == QLatin1String("write") ? QSocketNotifier::Write
                                                                                      : QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this, [&] {
            log.entries << QStringLiteral("notified");
            notifier->setEnabled(false);
        });
        if (beside == QLatin1String("read"))
            other.write(1);
    }
    if (breaking == QLatin1String("close"))
        broken.closeEnd(1);
    else if (breaking == QLatin1String("shutdown"))
        QCOMPARE(::shutdown(broken.fds[1], SHUT_WR), 0);
    QTest::qSleep(5);
    pass();
    QCOMPARE(log.entries, order);
    // A break is reported once.
    notifier.reset();
    loop().unwatchRead(other.fds[0]);
    pass(10);
    QCOMPARE(log.entries, order);

    loop().unwatchBreak(fd);
    if (fd != broken.fds[0])
        ::close(fd);
}

void TestEpollDispatcher::timersAndTheirRemainingTime_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("stopped");
    QTest::newRow("a timer of no time") << 0 << false;
    QTest::newRow("a second's timer") << 1000 << false;
    QTest::newRow("an hour's timer") << 3600 * 1000 << false;
    QTest::newRow("a stopped timer") << 1000 << true;
}

void TestEpollDispatcher::timersAndTheirRemainingTime()
{
    QFETCH(int, interval);
    QFETCH(bool, stopped);
    QTimer timer;
    timer.start(interval);
    const int id = timer.timerId();
    const QList<QAbstractEventDispatcher::TimerInfo> listed = loop().registeredTimers(&timer);
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.front().timerId, id);
    QCOMPARE(listed.front().interval, interval);
    if (stopped) {
        timer.stop();
        QCOMPARE(loop().remainingTime(id), -1);
        QVERIFY(loop().registeredTimers(&timer).isEmpty());
        return;
    }
    const int left = loop().remainingTime(id);
    QVERIFY2(left <= interval && (interval == 0 ? left == 0 : left > 0), qPrintable(QString::number(left)));
    // Not a timer of this loop: nothing left.
    QCOMPARE(loop().remainingTime(id + 1000), -1);
}

void TestEpollDispatcher::heldUpTimerFiresOnce()
{
    // A loop held up for several intervals fires the timer once and counts on from then, not a
    // burst to catch up.
    QTimer timer;
    int fired = 0;
    connect(&timer, &QTimer::timeout, this, [&] { ++fired; });
    timer.start(20);
    QTest::qSleep(100);
    loop().processEvents(QEventLoop::AllEvents);
    QCOMPARE(fired, 1);
    QVERIFY(loop().remainingTime(timer.timerId()) > 0);
    loop().processEvents(QEventLoop::AllEvents);
    QCOMPARE(fired, 1);
}

void TestEpollDispatcher::wakeFromAnotherThread_data()
{
    QTest::addColumn<QString>("what");        // wake, call (a queued call) or post (an event)
    QTest::addColumn<bool>("otherThread");
    QTest::newRow("a wake from another thread") << "wake" << true;
    QTest::newRow("a queued call from another thread") << "call" << true;
    QTest::newRow("an event posted from another thread") << "post" << true;
    QTest::newRow("a queued call of the loop's own thread") << "call" << false;
}

void TestEpollDispatcher::wakeFromAnotherThread()
{
    QFETCH(QString, what);
    QFETCH(bool, otherThread);
    int wakes = 0;
    int delivered = 0;
    loop().setWakeHandler([&] { ++wakes; });
    QObject receiver;
    struct Counting : QObject {
        int *count;
        explicit Counting(int *c) : count(c) {}
        bool event(QEvent *e) override
        {
            if (e->type() != QEvent::User)
                return QObject::event(e);
            ++*count;
            return true;
        }
    } counting(&delivered);
    EpollDispatcher *dispatcher = &loop();
    const auto send = [&] {
        if (what == QLatin1String("wake"))
            dispatcher->wakeUp();
        else if (what == QLatin1String("call"))
            QMetaObject::invokeMethod(&receiver, [&] { ++delivered; }, Qt::QueuedConnection);
        else
            QCoreApplication::postEvent(&counting, new QEvent(QEvent::User));
    };
    if (otherThread)
        std::thread(send).join();
    else
        send();
    // Bounded by the pass's own limit; the wait ends at the wake, long before it.
    for (int i = 0; i < 5 && wakes + delivered < (what == QLatin1String("wake") ? 1 : otherThread ? 2 : 1); ++i)
        pass();
    QCOMPARE(wakes, otherThread ? 1 : 0);
    QCOMPARE(delivered, what == QLatin1String("wake") ? 0 : 1);
    loop().setWakeHandler(nullptr);
}

void TestEpollDispatcher::interruptEndsThePass_data()
{
    QTest::addColumn<bool>("fromReader");    // else from another thread while the loop waits
    QTest::newRow("from another thread, while the loop waits") << false;
    QTest::newRow("from a reader, before the timers of its pass") << true;
}

void TestEpollDispatcher::interruptEndsThePass()
{
    QFETCH(bool, fromReader);
    Pair p;
    int fired = 0;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [&] { ++fired; });
    if (fromReader) {
        const EpollDispatcher::ReadCall interrupting = [](void *) { loop().interrupt(); };
        loop().watchRead(p.fds[0], interrupting, nullptr);
        p.write(1);
        timer.start(0);
        QTest::qSleep(5);
        loop().processEvents(QEventLoop::WaitForMoreEvents);
        QCOMPARE(fired, 0);
        loop().unwatchRead(p.fds[0]);
        // The next pass fires what is due.
        pass();
        QCOMPARE(fired, 1);
        return;
    }
    // A long timer bounds the wait; the interrupt ends it without firing anything.
    timer.start(10000);
    EpollDispatcher *dispatcher = &loop();
    std::thread interrupter([dispatcher] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dispatcher->interrupt();
    });
    loop().processEvents(QEventLoop::WaitForMoreEvents);
    interrupter.join();
    QCOMPARE(fired, 0);
    QVERIFY(timer.isActive());
}

VECLAN_EPOLL_TEST_MAIN(TestEpollDispatcher)
#include "tst_epolldispatcher.moc"
