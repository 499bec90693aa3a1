// The controller's event loop on its own: what runs in which order within one wake-up (the
// breaks it reports, then the wake another thread asked for, then the readers, then the
// timers), readers called straight and turned off and on, a reader that ends its own socket,
// and a wake from another thread that is never lost.

#include "net/epolldispatcher.h"
#include "support/epolltestmain.h"

#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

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

} // namespace

class TestEpollDispatcher : public QObject {
    Q_OBJECT
private slots:
    void orderWithinOneWakeUp();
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

VECLAN_EPOLL_TEST_MAIN(TestEpollDispatcher)
#include "tst_epolldispatcher.moc"
