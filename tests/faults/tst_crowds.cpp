// Crowds of clients against the built program: a thousand on one port at once, all closing at
// once, and ten thousand that connect and leave one after another. Every client is answered in
// time, every connection and disconnection is logged, and the program's memory does not grow
// with the number of clients it has seen. Idle clients cost little while they stay, and a crowd
// that takes every descriptor the program may have pauses its accepting instead of keeping a
// core busy.

#include "faults/connectwatch.h"
#include "faults/faultcase.h"
#include "faults/probeload.h"
#include "faults/veclanchild.h"
#include "support/rawclient.h"
#include "support/testfiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>

#include <memory>
#include <vector>

#include <sys/resource.h>

using namespace veclan::test;

namespace {

const QString kVeclan = QStringLiteral(VECLAN_BINARY);
const QString kProbe = QStringLiteral(VECLAN_PROBE_BINARY);

using Clock = VeclanChild::Clock;

double msSince(Clock::time_point start, Clock::time_point end = Clock::now())
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The descriptors a process has open, from /proc.
int openDescriptors(pid_t pid)
{
    DIR *dir = ::opendir(QByteArray("/proc/" + QByteArray::number(pid) + "/fd").constData());
    if (!dir)
        return -1;
    int n = 0;
    while (const dirent *entry = ::readdir(dir))
        n += entry->d_name[0] != '.';
    ::closedir(dir);
    return n;
}

// The processor time a process has used, in clock ticks, from /proc.
long cpuTicks(pid_t pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The fields after the command's name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields[11].toLong() + fields[12].toLong();   // utime and stime
}

} // namespace

class TestCrowds : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void thousandClientsOnOnePort();
    void tenThousandConnectsAndDisconnects();
    void idleCrowdCostsLittleWhileTheMachineLoads();
    void outOfDescriptorsPausesAccepting();
};

void TestCrowds::initTestCase()
{
    // A thousand clients and their thousand connections in the program, which inherits the
    // limit: both need more descriptors than the usual soft limit of 1024.
    rlimit limit{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    constexpr rlim_t kWanted = 4096;
    if (limit.rlim_cur < kWanted) {
        limit.rlim_cur = std::min(kWanted, limit.rlim_max);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    }
    if (limit.rlim_cur < 2100)
        QSKIP("the hard limit on open files is below what a thousand clients need");
}

void TestCrowds::thousandClientsOnOnePort()
{
    constexpr int kClients = 1000;
    VeclanChild veclan(kVeclan);
    QVERIFY(veclan.startHeadless());
    // A newcomer on the same port waits behind whatever of the crowd is still queued.
    ConnectWatch watch(veclan, 0);

    std::vector<std::unique_ptr<RawClient>> crowd;
    std::vector<Clock::time_point> started;
    double longestConnect = 0;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<RawClient>();
        started.push_back(Clock::now());
        QVERIFY2(client->connectTo(veclan.port(0)), "the system takes every connect of the crowd");
        longestConnect = std::max(longestConnect, msSince(started.back()));
        crowd.push_back(std::move(client));
    }
    // Each member's wait, from the start of its connect to its line in the log.
    double longestAnswer = 0;
    for (int i = 0; i < kClients; ++i) {
        const auto at = veclan.takeConnected(crowd[static_cast<std::size_t>(i)]->localPort(), kEventMs);
        QVERIFY2(at, "every member of the crowd is logged");
        longestAnswer = std::max(longestAnswer, msSince(started[static_cast<std::size_t>(i)], *at));
    }
    const VeclanChild::Memory crowded = veclan.memory();

    // All leave at once, every other one with a reset.
    const int gone = veclan.tally().disconnected[0];
    const Clock::time_point leaving = Clock::now();
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        if (i % 2)
            crowd[i]->reset();
        else
            crowd[i]->close();
    }
    // The side client on P5 may have one connection of its own open.
    QVERIFY2(veclan.waitUntil([&](const VeclanChild::Tally &t) {
        return t.disconnected[0] >= gone + kClients - 1 && t.connected[0] - t.disconnected[0] <= 1;
    }, kEventMs), "every member's disconnect is logged");
    const double leftMs = msSince(leaving);
    QVERIFY(veclan.sync());
    watch.stop();
    // Once the side client is gone too, every connection on P5 has been logged leaving.
    QVERIFY(veclan.waitUntil([](const VeclanChild::Tally &t) { return t.disconnected[0] == t.connected[0]; },
                             kEventMs));

    const VeclanChild::Memory memory = veclan.memory();
    QVERIFY2(veclan.quit(), "quit ends the program with status 0");
    const double longest = std::max({watch.longestMs(), longestConnect, longestAnswer});
    reportCase(QStringLiteral("1,000 clients on P5 at once, then all closing"), memory, longest,
               QStringLiteral("all logged (a member waited at most %1 ms for its line, its connect at most %2 ms), "
                              "all gone in %3 ms; %4 MiB with the crowd connected")
                   .arg(longestAnswer, 0, 'f', 1).arg(longestConnect, 0, 'f', 1).arg(leftMs, 0, 'f', 1)
                   .arg(double(crowded.residentKiB) / 1024, 0, 'f', 1));
    QCOMPARE(watch.unanswered(), 0);
    QVERIFY2(outOfBounds(memory, longest).isEmpty(), qPrintable(outOfBounds(memory, longest)));
}

void TestCrowds::tenThousandConnectsAndDisconnects()
{
    constexpr int kCycles = 10000;
    // Connects may run ahead of the program by this many: a burst, but well within the
    // system's queue of connections waiting to be taken.
    constexpr int kAhead = 2000;
    VeclanChild veclan(kVeclan);
    QVERIFY(veclan.startHeadless());
    ConnectWatch watch(veclan, 1);

    double longestConnect = 0;
    VeclanChild::Memory afterFirstThousand;
    for (int i = 0; i < kCycles; ++i) {
        if (i >= kAhead) {
            QVERIFY(veclan.waitUntil([&](const VeclanChild::Tally &t) { return t.connected[0] > i - kAhead; },
                                     kEventMs));
        }
        if (i == 1000) {
            QVERIFY(veclan.waitUntil([&](const VeclanChild::Tally &t) { return t.disconnected[0] >= i; }, kEventMs));
            afterFirstThousand = veclan.memory();
        }
        RawClient client;
        const Clock::time_point start = Clock::now();
        QVERIFY(client.connectTo(veclan.port(0)));
        longestConnect = std::max(longestConnect, msSince(start));
        if (i % 2)
            client.reset();
        else
            client.close();
    }
    QVERIFY2(veclan.waitUntil([&](const VeclanChild::Tally &t) {
        return t.connected[0] == kCycles && t.disconnected[0] == kCycles;
    }, kLoadMs), "every connection and every disconnection is logged once");
    QVERIFY(veclan.sync());
    watch.stop();

    const VeclanChild::Memory memory = veclan.memory();
    const VeclanChild::Tally t = veclan.tally();
    QVERIFY2(veclan.quit(), "quit ends the program with status 0");
    const double longest = std::max(watch.longestMs(), longestConnect);
    const qint64 growthKiB = memory.residentKiB - afterFirstThousand.residentKiB;
    reportCase(QStringLiteral("10,000 connect and disconnect cycles on P5"), memory, longest,
               QStringLiteral("all logged (%1 lines, %2 bytes of log); resident size after 1,000 cycles %3 MiB, "
                              "after 10,000 %4 MiB")
                   .arg(t.outLines).arg(t.outBytes)
                   .arg(double(afterFirstThousand.residentKiB) / 1024, 0, 'f', 1)
                   .arg(double(memory.residentKiB) / 1024, 0, 'f', 1));
    QCOMPARE(watch.unanswered(), 0);
    QVERIFY2(outOfBounds(memory, longest).isEmpty(), qPrintable(outOfBounds(memory, longest)));
    // Nothing is kept per client once it has gone: 9,000 more clients leave no trace.
    QVERIFY2(kSanitized || growthKiB < 2048, qPrintable(QStringLiteral("grew by %1 KiB").arg(growthKiB)));
}

void TestCrowds::idleCrowdCostsLittleWhileTheMachineLoads()
{
    constexpr int kClients = 2000;
    QTemporaryDir dir;
    const QString rom = dir.filePath(QStringLiteral("big.rom"));
    const QByteArray image = randomBytes(190 * 256);
    QVERIFY(writeFile(rom, image));
    VeclanChild veclan(kVeclan);
    QVERIFY(veclan.startHeadless());
    ProbeLoad probe(veclan, kProbe, dir.filePath(QStringLiteral("received.out")));
    QVERIFY(probe.connect());
    QVERIFY(probe.load(rom));
    QVERIFY(veclan.sync());
    const VeclanChild::Memory before = veclan.memory();

    // Clients beyond the machine's on P6 and P7, which get nothing and send nothing.
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<RawClient>();
        QVERIFY2(client->connectTo(veclan.port(1 + i % 2)), "the system takes every connect of the crowd");
        crowd.push_back(std::move(client));
    }
    QVERIFY2(veclan.waitUntil([&](const VeclanChild::Tally &t) {
        return t.connected[1] + t.connected[2] >= kClients + 2;
    }, kLoadMs), "every member of the crowd is logged");
    QVERIFY(veclan.sync());
    const VeclanChild::Memory crowded = veclan.memory();

    QVERIFY2(probe.finished(kLoadMs), qPrintable(probe.complaint()));
    QVERIFY(probe.received() == wholeBlocks(image));
    QVERIFY2(veclan.quit(), "quit ends the program with status 0");
    const qint64 perClient = (crowded.residentKiB - before.residentKiB) * 1024 / kClients;
    reportCase(QStringLiteral("2,000 idle clients on P6 and P7 during a load"), crowded, 0,
               QStringLiteral("a correct load; resident size %1 MiB before the crowd, %2 MiB with it: %3 bytes a client")
                   .arg(double(before.residentKiB) / 1024, 0, 'f', 1)
                   .arg(double(crowded.residentKiB) / 1024, 0, 'f', 1).arg(perClient));
    // A read buffer held for each client would be 16 KiB of it.
    QVERIFY2(kSanitized || perClient < 4096, qPrintable(QStringLiteral("%1 bytes a client").arg(perClient)));
}

void TestCrowds::outOfDescriptorsPausesAccepting()
{
    // The sanitizers' runtime opens a pipe to check that memory can be read before it reads an
    // object's type, and without a descriptor for it reports a fault where there is none.
    if (kSanitized)
        QSKIP("a sanitizer build needs descriptors of its own");
    constexpr int kRoom = 20;
    constexpr int kClients = 2 * kRoom;
    VeclanChild veclan(kVeclan);
    QVERIFY(veclan.startHeadless());
    QVERIFY(veclan.sync());
    // The program may open only a few more descriptors than it has.
    const int held = openDescriptors(veclan.pid());
    QVERIFY(held > 0);
    rlimit tight{};
    tight.rlim_cur = tight.rlim_max = static_cast<rlim_t>(held + kRoom);
    QCOMPARE(::prlimit(veclan.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);

    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<RawClient>();
        QVERIFY(client->connectTo(veclan.port(2)));
        crowd.push_back(std::move(client));
    }
    const bool reported = veclan.waitUntil([](const VeclanChild::Tally &t) {
        return errorsContaining(t, "Asynchronous socket error 24") > 0;
    }, kEventMs);
    QVERIFY2(reported, "the failing accept is reported");
    const int accepted = veclan.tally().connected[2];
    QVERIFY(accepted < kClients);

    // The rest wait in the system's queue: the program waits too, with the processor idle.
    // The processor's time over this second is what is measured, so it is a fixed time.
    const long ticks = cpuTicks(veclan.pid());
    QTest::qWait(1000);
    const long busy = cpuTicks(veclan.pid()) - ticks;
    QVERIFY(veclan.sync());

    // As members leave, the waiting ones are taken, with nothing more to report.
    const int gone = veclan.tally().disconnected[2];
    for (int i = 0; i < accepted; ++i)
        crowd[static_cast<std::size_t>(i)]->close();
    const bool taken = veclan.waitUntil([&](const VeclanChild::Tally &t) {
        return t.connected[2] == kClients && t.disconnected[2] >= gone + accepted;
    }, kEventMs);
    QVERIFY2(taken, "every waiting client is taken once descriptors are free");
    QVERIFY(veclan.sync());
    const VeclanChild::Tally t = veclan.tally();
    const VeclanChild::Memory memory = veclan.memory();
    QVERIFY2(veclan.quit(), "quit ends the program with status 0");
    reportCase(QStringLiteral("out of descriptors with clients waiting"), memory, 0,
               QStringLiteral("%1 of %2 taken at first; %3 clock ticks of processor in the second that the rest "
                              "waited")
                   .arg(accepted).arg(kClients).arg(busy));
    QCOMPARE(errorsContaining(t, "Asynchronous socket error"), 1);
    // An accept tried on every pass of the event loop would take the whole second.
    QVERIFY2(busy < 30, qPrintable(QStringLiteral("%1 ticks in a second").arg(busy)));
}

QTEST_GUILESS_MAIN(TestCrowds)
#include "tst_crowds.moc"
