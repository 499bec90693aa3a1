// Stop and Start in the middle of a transfer, and a load while stopped: Stop closes the
// machine's connections without a disconnect line, the load completes the stale readiness mask
// and fails at its first send with "List index out of bounds (0)", Start opens the servers
// again, and a machine that connects then loads correctly.

#include "faults/connectwatch.h"
#include "faults/faultcase.h"
#include "faults/probeload.h"
#include "faults/veclanchild.h"
#include "support/rawclient.h"
#include "support/testfiles.h"

#include <QTemporaryDir>
#include <QTest>

using namespace veclan::test;

namespace {

const QString kVeclan = QStringLiteral(VECLAN_BINARY);
const QString kProbe = QStringLiteral(VECLAN_PROBE_BINARY);

constexpr int kAcksPerFrame = 39;
// P5 up to the middle of data frame 0: the initialisation, the handshake, the header frame's
// pulses and data frame 0's.
constexpr int kP5UpToDataFrame = 9 + 1 + 3 * 2 + 2 * kAcksPerFrame * 2;
const std::string kStaleMask = "error: List index out of bounds (0)";

bool allAtLeast(const std::array<int, 3> &counts, int n)
{
    return counts[0] >= n && counts[1] >= n && counts[2] >= n;
}

} // namespace

class TestStopStart : public QObject {
    Q_OBJECT
private slots:
    void stopStartAndALoadWhileStopped();

private:
    QTemporaryDir dir_;
};

void TestStopStart::stopStartAndALoadWhileStopped()
{
    QVERIFY(dir_.isValid());
    const QString rom = dir_.filePath(QStringLiteral("ten.rom"));
    const QByteArray image = randomBytes(10 * 256);
    QVERIFY(writeFile(rom, image));

    VeclanChild veclan(kVeclan);
    QVERIFY(veclan.startHeadless());
    RawClient machine[3];
    QVERIFY(connectMachine(veclan, machine));
    // All three bits and the image: the initialisation goes out, and the machine acknowledges
    // into the middle of data frame 0. The mask stays complete, as the stale-mask error needs,
    // so no side client may connect yet: it would rerun the initialisation.
    const int chosen = veclan.tally().chosen;
    veclan.command("open " + rom.toUtf8());
    QVERIFY(veclan.waitUntil([&](const VeclanChild::Tally &t) { return t.chosen > chosen; }, kEventMs));
    QVERIFY(machine[0].send(QByteArray(4 + kAcksPerFrame + 10, '\0')));
    QCOMPARE(machine[0].readExactly(kP5UpToDataFrame).size(), kP5UpToDataFrame);

    const VeclanChild::Tally beforeStop = veclan.tally();
    veclan.command("stop");
    QVERIFY(veclan.waitUntil([](const VeclanChild::Tally &t) { return allAtLeast(t.stopped, 1); }, kEventMs));
    for (RawClient &client : machine)
        QTRY_VERIFY_WITH_TIMEOUT(client.peerClosed(), kEventMs);
    // While stopped, connects are refused at once: an answer too.
    ConnectWatch watch(veclan, 2);

    // The port bits outlived the Stop: the load completes the mask, and the initialisation
    // finds no client on P5.
    veclan.command("open " + rom.toUtf8());
    QVERIFY(veclan.waitUntil([](const VeclanChild::Tally &t) { return t.errors.contains(kStaleMask); }, kEventMs));
    QVERIFY(veclan.sync());
    QCOMPARE(veclan.tally().disconnected, beforeStop.disconnected);
    watch.stop();

    veclan.command("start");
    QVERIFY(veclan.waitUntil([](const VeclanChild::Tally &t) { return allAtLeast(t.started, 2); }, kEventMs));
    ProbeLoad probe(veclan, kProbe, dir_.filePath(QStringLiteral("restarted.out")));
    QVERIFY(probe.connect());
    QVERIFY(probe.load(rom));
    ConnectWatch during(veclan, 2);
    QVERIFY2(probe.finished(kLoadMs), qPrintable(probe.complaint()));
    during.stop();
    QCOMPARE(probe.received(), wholeBlocks(image));

    const VeclanChild::Memory memory = veclan.memory();
    const VeclanChild::Tally t = veclan.tally();
    QVERIFY2(veclan.quit(), "quit ends the program with status 0");
    const double longest = std::max(watch.longestMs(), during.longestMs());
    reportCase(QStringLiteral("Stop and Start during a transfer, a load while stopped"), memory, longest,
               QStringLiteral("no disconnect lines at Stop, \"%1\" once, %2 connects refused while stopped, "
                              "a correct load of 10 blocks after Start")
                   .arg(QString::fromStdString(kStaleMask)).arg(watch.refused()));
    QCOMPARE(t.errors.size(), std::size_t(1));
    QCOMPARE(t.errors.at(kStaleMask), 1);
    QCOMPARE(watch.unanswered() + during.unanswered(), 0);
    QVERIFY2(outOfBounds(memory, longest).isEmpty(), qPrintable(outOfBounds(memory, longest)));
}

QTEST_GUILESS_MAIN(TestStopStart)
#include "tst_stopstart.moc"
