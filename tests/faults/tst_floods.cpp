// Floods of bytes against the built program: acknowledgements from a client that never reads,
// random bytes on every port while a machine loads, and zero bytes on P5 while P6 has no
// client. The program's memory stays bounded, it answers connects and commands throughout, and
// the load that should go on is correct.

#include "faults/connectwatch.h"
#include "faults/faultcase.h"
#include "faults/probeload.h"
#include "faults/veclanchild.h"
#include "support/rawclient.h"
#include "support/testfiles.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <sys/socket.h>
#include <thread>

using namespace veclan::test;

namespace {

const QString kVeclan = QStringLiteral(VECLAN_BINARY);
const QString kProbe = QStringLiteral(VECLAN_PROBE_BINARY);

constexpr qsizetype kChunk = 64 * 1024;
// Small receive buffers: a client that does not read stops the sender after a few kilobytes,
// and everything else waits in the program.
constexpr int kTinyReceiveBuffer = 4096;

// The largest image in whole blocks: 190 blocks, 9 frames of 39 pulses each, two bytes a pulse.
constexpr int kBigImage = 190 * 256;
constexpr qint64 kP5BytesPerLoad = qint64(190) * 9 * 39 * 2;

QString mib(qint64 bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1) + QStringLiteral(" MiB");
}

int errorLines(const VeclanChild::Tally &t)
{
    int n = 0;
    for (const auto &[text, count] : t.errors)
        n += count;
    return n;
}

// Sends the bytes in chunks from a thread of its own, the way a client floods a port.
class Flood {
public:
    Flood(RawClient &client, QByteArray bytes)
        : thread_([&client, bytes = std::move(bytes), this] {
              for (qsizetype at = 0; at < bytes.size() && ok_; at += kChunk)
                  ok_ = client.send(bytes.mid(at, kChunk));
          })
    {
    }
    ~Flood() { join(); }
    bool join()
    {
        if (thread_.joinable())
            thread_.join();
        return ok_;
    }

private:
    std::atomic<bool> ok_{true};
    std::thread thread_;
};

// Sends the same chunk again and again from a thread of its own, until stopped.
class EndlessFlood {
public:
    EndlessFlood(RawClient &client, QByteArray chunk)
        : client_(client), thread_([this, chunk = std::move(chunk)] {
              while (going_ && client_.send(chunk))
                  sent_ += chunk.size();
          })
    {
    }
    ~EndlessFlood() { stop(); }
    // Ends the stream (a send waiting for room gives up at once) and returns the bytes sent.
    qint64 stop()
    {
        going_ = false;
        if (thread_.joinable()) {
            ::shutdown(client_.descriptor(), SHUT_WR);
            thread_.join();
        }
        return sent_;
    }

private:
    RawClient &client_;
    std::atomic<bool> going_{true};
    std::atomic<qint64> sent_{0};
    std::thread thread_;
};

} // namespace

class TestFloods : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void acknowledgementsFromAClientThatNeverReads();
    void randomBytesOnEveryPortDuringALoad();
    void zerosOnP5WhileP6HasNoClient();
    void zerosOnP5AfterTheEnd();

private:
    QTemporaryDir dir_;
    QString rom_;
    QByteArray image_;
};

void TestFloods::initTestCase()
{
    QVERIFY(dir_.isValid());
    rom_ = dir_.filePath(QStringLiteral("big.rom"));
    image_ = randomBytes(kBigImage);
    QVERIFY(writeFile(rom_, image_));
}

void TestFloods::acknowledgementsFromAClientThatNeverReads()
{
    VeclanChild veclan(kVeclan);
    QVERIFY(veclan.startHeadless());

    // The machine's three ports, none of which reads: every byte sent to them stays queued.
    RawClient machine[3];
    QVERIFY(connectMachine(veclan, machine, kTinyReceiveBuffer));
    QVERIFY(loadAndClearP5Bit(veclan, rom_));
    const VeclanChild::Memory atStart = veclan.memory();
    const std::array<int, 3> gone = veclan.tally().disconnected;
    const auto failed = [&](const VeclanChild::Tally &t) {
        // The send that would pass the bound fails as one that would block.
        return errorsContaining(t, "(11), on API 'send'") > 0
            && (t.disconnected[0] > gone[0] || t.disconnected[1] > gone[1]);
    };

    EndlessFlood flood(machine[0], QByteArray(kChunk, '\0'));
    ConnectWatch watch(veclan, 2);

    // Each load starts the transfer over from block 0, so the acknowledgements keep the
    // program sending, until what waits for P5 or P6 reaches its bound: that send fails as a
    // send that would block, and its connection ends. How many loads that takes depends on
    // how much the system's buffers take first (some 30 here).
    constexpr int kLoads = 200;
    int loads = 0;
    for (; loads < kLoads && !failed(veclan.tally()); ++loads) {
        const int chosen = veclan.tally().chosen;
        veclan.command("open " + rom_.toUtf8());
        QVERIFY2(veclan.waitUntil([&](const VeclanChild::Tally &t) {
            return t.chosen > chosen && (t.sentSinceChosen > 0 || failed(t));
        }, kLoadMs), "each load is sent to its end, or a port's bound ends it");
    }
    QVERIFY2(veclan.waitUntil(failed, kLoadMs), "a port that never reads ends with a failed send");
    QVERIFY(veclan.sync());
    const VeclanChild::Memory memory = veclan.memory();
    watch.stop();
    const qint64 acks = flood.stop();
    QVERIFY(veclan.sync());

    const qint64 pushed = loads * kP5BytesPerLoad * 3 / 2;   // P5's pulses and P6's frames
    const qint64 growthKiB = memory.peakKiB - atStart.residentKiB;
    QVERIFY2(veclan.quit(), "quit ends the program with status 0");
    reportCase(QStringLiteral("acknowledgements on P5 as fast as possible, never read"), memory, watch.longestMs(),
               QStringLiteral("%1 acknowledgements, %2 loads sent (%3 for P5 and P6 that nobody read), peak grew by %4")
                   .arg(acks).arg(loads).arg(mib(pushed)).arg(mib(growthKiB * 1024)));
    QCOMPARE(watch.unanswered(), 0);
    QVERIFY2(outOfBounds(memory, watch.longestMs()).isEmpty(), qPrintable(outOfBounds(memory, watch.longestMs())));
    // What the system's buffers do not hold stays in the program, at most 1 MiB for each of
    // P5 and P6, until the send that would pass it; without that bound most of what was sent
    // would.
    QVERIFY2(kSanitized || growthKiB < 4 * 1024, qPrintable(QStringLiteral("grew by %1").arg(mib(growthKiB * 1024))));
}

void TestFloods::randomBytesOnEveryPortDuringALoad()
{
    VeclanChild veclan(kVeclan);
    QVERIFY(veclan.startHeadless());
    ProbeLoad probe(veclan, kProbe, dir_.filePath(QStringLiteral("flooded.out")));
    QVERIFY(probe.connect());

    // A second client on each port floods it; its bytes meet the same latches as the
    // machine's. Zeros on P5 would be acknowledgements, so P5's flood has none.
    constexpr qsizetype kFloodSize = 10 * 1000 * 1000 / kFloodDivisor;
    RawClient flooder[3];
    std::array<QByteArray, 3> floods;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(flooder[i].connectTo(veclan.port(i)));
        QVERIFY(veclan.takeConnected(flooder[i].localPort(), kEventMs));
        floods[i] = randomFlood(kFloodSize);
    }
    for (char &b : floods[0]) {
        if (b == 0)
            b = 0x5A;
    }
    std::vector<std::unique_ptr<Flood>> running;
    for (int i = 0; i < 3; ++i)
        running.push_back(std::make_unique<Flood>(flooder[i], floods[i]));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(probe.load(rom_));
    ConnectWatch watch(veclan, 2);
    // Once a flooder has handed everything to the system it closes; its disconnect is logged
    // after the program has taken the last of its bytes.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(running[static_cast<std::size_t>(i)]->join());
        flooder[i].close();
    }
    const qint64 floodsSentMs = clock.elapsed();
    QVERIFY2(probe.finished(kLoadMs), qPrintable(probe.complaint()));
    const qint64 loadMs = clock.elapsed();
    // The probe has gone too: every connection but the side client's has left.
    QVERIFY2(veclan.waitUntil([](const VeclanChild::Tally &t) { return t.connected == t.disconnected; }, kLoadMs),
             "every flooded byte is taken before its client's disconnect");
    const qint64 takenMs = clock.elapsed();
    QVERIFY2(veclan.sync(), "the program still answers its commands");
    watch.stop();
    QCOMPARE(probe.received(), wholeBlocks(image_));

    const VeclanChild::Memory memory = veclan.memory();
    QVERIFY2(veclan.quit(), "quit ends the program with status 0");
    reportCase(QStringLiteral("%1 MB of random bytes on each port during a load").arg(kFloodSize / 1000000.0), memory,
               watch.longestMs(),
               QStringLiteral("a correct load of 190 blocks in %1 ms; the floods handed over by %2 ms, all "
                              "taken by %3 ms; %4 error lines")
                   .arg(loadMs).arg(floodsSentMs).arg(takenMs).arg(errorLines(veclan.tally())));
    QCOMPARE(watch.unanswered(), 0);
    QVERIFY2(outOfBounds(memory, watch.longestMs()).isEmpty(), qPrintable(outOfBounds(memory, watch.longestMs())));
}

void TestFloods::zerosOnP5WhileP6HasNoClient()
{
    VeclanChild veclan(kVeclan);
    QVERIFY(veclan.startHeadless());
    RawClient p5, p7;
    QVERIFY(p5.connectTo(veclan.port(0), kTinyReceiveBuffer));
    QVERIFY(veclan.takeConnected(p5.localPort(), kEventMs));
    QVERIFY(p7.connectTo(veclan.port(2)));
    QVERIFY(veclan.takeConnected(p7.localPort(), kEventMs));

    // Every zero byte is an acknowledgement whose answer fails at its send to P6: one error
    // for each byte. Each costs some microseconds, so the flood is a fraction of the others.
    constexpr qsizetype kZeros = 100 * 1000 / kFloodDivisor;
    ConnectWatch watch(veclan, 2);
    QElapsedTimer clock;
    clock.start();
    {
        Flood flood(p5, QByteArray(kZeros, '\0'));
        QVERIFY(flood.join());
        QVERIFY2(veclan.sync(), "the program answers its commands during the flood");
    }
    // Only an end of the stream (FIN) keeps the bytes in flight: a close with unread bytes
    // would reset the connection, and the system drops what it still holds.
    const int gone = veclan.tally().disconnected[0];
    ::shutdown(p5.descriptor(), SHUT_WR);
    QVERIFY2(veclan.waitUntil([&](const VeclanChild::Tally &t) { return t.disconnected[0] > gone; }, kLoadMs),
             "every zero is taken before the disconnect");
    const qint64 seconds = clock.elapsed() / 1000;
    QVERIFY(veclan.sync());
    watch.stop();

    const VeclanChild::Memory memory = veclan.memory();
    const VeclanChild::Tally t = veclan.tally();
    QVERIFY2(veclan.quit(), "quit ends the program with status 0");
    const int errors = errorLines(t);
    reportCase(QStringLiteral("%1 zeros on P5 while P6 has no client").arg(kZeros), memory, watch.longestMs(),
               QStringLiteral("%1 error lines (%2 bytes) for %3 failing acknowledgements in %4 ms")
                   .arg(errors).arg(t.errBytes).arg(kZeros).arg(clock.elapsed()));
    QCOMPARE(t.errors.size(), std::size_t(1));
    QCOMPARE(t.errors.begin()->first, std::string("error: List index out of bounds (0)"));
    // The same error, again and again, is written at most once a second.
    QVERIFY2(errors >= 1 && errors <= seconds + 2, qPrintable(QString::number(errors)));
    QCOMPARE(watch.unanswered(), 0);
    QVERIFY2(outOfBounds(memory, watch.longestMs()).isEmpty(), qPrintable(outOfBounds(memory, watch.longestMs())));
}

void TestFloods::zerosOnP5AfterTheEnd()
{
    VeclanChild veclan(kVeclan);
    QVERIFY(veclan.startHeadless());
    // A machine whose P5 and P6 read everything; one block to send.
    RawClient machine[3];
    QVERIFY(connectMachine(veclan, machine));
    const QString rom = dir_.filePath(QStringLiteral("small.rom"));
    QVERIFY(writeFile(rom, image_.left(200)));
    veclan.command("open " + rom.toUtf8());
    QVERIFY(veclan.waitUntil([](const VeclanChild::Tally &t) { return t.chosen == 1; }, kEventMs));

    // The transfer takes 355 acknowledgements; every 256th after its end sets the same
    // status text again, some 400 times here.
    constexpr qsizetype kZeros = 100 * 1000 / kFloodDivisor;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading) {
            machine[0].poll();
            machine[1].poll();
            machine[0].clearReceived();
            machine[1].clearReceived();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    {
        Flood flood(machine[0], QByteArray(kZeros, '\0'));
        QVERIFY(flood.join());
    }
    const int gone = veclan.tally().disconnected[0];
    ::shutdown(machine[0].descriptor(), SHUT_WR);
    const bool taken = veclan.waitUntil([&](const VeclanChild::Tally &t) { return t.disconnected[0] > gone; }, kLoadMs);
    reading = false;
    reader.join();
    QVERIFY2(taken, "every zero is taken before the disconnect");
    QVERIFY(veclan.sync());
    const VeclanChild::Tally t = veclan.tally();
    const VeclanChild::Memory memory = veclan.memory();
    QVERIFY2(veclan.quit(), "quit ends the program with status 0");
    reportCase(QStringLiteral("%1 zeros on P5 after the end of a transfer").arg(kZeros), memory, 0,
               QStringLiteral("%1 status lines of the end, %2 lines on standard output").arg(t.sent).arg(t.outLines));
    // Written once for the transfer, not once for each 256 acknowledgements.
    QCOMPARE(t.sent, 1);
    QVERIFY(t.errors.empty());
}

QTEST_GUILESS_MAIN(TestFloods)
#include "tst_floods.moc"
