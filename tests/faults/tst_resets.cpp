// A client that resets its connection (RST) in the middle of a frame, on each port: the program
// logs the disconnect, goes on answering, and a machine that connects afterwards loads
// correctly.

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

// What the machine's ports receive up to the header frame of block 0: the initialisation
// (P5 9 bytes, P6 1, P7 2), the handshake (P5 PulseHigh and three pulses, P6 0x55), and the
// header frame (39 bytes on P6 with a pulse of two bytes on P5 for each).
constexpr int kP5UpToHeader = 9 + 1 + 3 * 2 + 39 * 2;
constexpr int kP6BeforeHeader = 1 + 1;
constexpr int kAcksPerFrame = 39;

const char *const kPortNames[] = {"P5", "P6", "P7"};

} // namespace

class TestResets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void resetInTheMiddleOfAFrame_data();
    void resetInTheMiddleOfAFrame();

private:
    QTemporaryDir dir_;
    QString rom_;
    QByteArray image_;
};

void TestResets::initTestCase()
{
    QVERIFY(dir_.isValid());
    rom_ = dir_.filePath(QStringLiteral("ten.rom"));
    image_ = randomBytes(10 * 256);
    QVERIFY(writeFile(rom_, image_));
}

void TestResets::resetInTheMiddleOfAFrame_data()
{
    QTest::addColumn<int>("server");
    for (int server = 0; server < 3; ++server)
        QTest::newRow(kPortNames[server]) << server;
}

void TestResets::resetInTheMiddleOfAFrame()
{
    QFETCH(int, server);
    const auto index = static_cast<std::size_t>(server);
    VeclanChild veclan(kVeclan);
    QVERIFY(veclan.startHeadless());

    // The machine, played by three plain clients that acknowledge by hand.
    RawClient machine[3];
    QVERIFY(connectMachine(veclan, machine));
    QVERIFY(loadAndClearP5Bit(veclan, rom_));

    // Into the middle of the header frame: the handshake's three acknowledgements, the one
    // that sends the header frame, and 20 of the frame's 39. P6 takes only part of the frame.
    QVERIFY(machine[0].send(QByteArray(4 + 20, '\0')));
    QCOMPARE(machine[0].readExactly(kP5UpToHeader).size(), kP5UpToHeader);
    QCOMPARE(machine[1].readExactly(kP6BeforeHeader + 20).size(), kP6BeforeHeader + 20);

    // A side client on a port other than the one reset; P5's bit is clear, so its connects
    // leave the link alone.
    ConnectWatch watch(veclan, server == 2 ? 1 : 2);
    const VeclanChild::Tally before = veclan.tally();
    machine[server].reset();
    QVERIFY2(veclan.waitUntil([&](const VeclanChild::Tally &t) {
        return t.disconnected[index] > before.disconnected[index];
    }, kEventMs), "the reset is logged as a disconnect");

    // The machine acknowledges on where it still can: the rest of the header frame and three
    // data frames, whose bytes meet the port that is gone.
    if (server != 0)
        QVERIFY(machine[0].send(QByteArray(kAcksPerFrame - 20 + 3 * kAcksPerFrame, '\0')));
    QVERIFY2(veclan.sync(), "the program still answers its commands");
    QVERIFY(veclan.isRunning());
    watch.stop();

    for (int i = 0; i < 3; ++i) {
        if (i == server)
            continue;
        const int gone = veclan.tally().disconnected[static_cast<std::size_t>(i)];
        machine[i].close();
        QVERIFY(veclan.waitUntil([&](const VeclanChild::Tally &t) {
            return t.disconnected[static_cast<std::size_t>(i)] > gone;
        }, kEventMs));
    }

    // A fresh machine loads the image again from its first block.
    ProbeLoad probe(veclan, kProbe, dir_.filePath(QStringLiteral("reset.out")));
    QVERIFY(probe.connect());
    QVERIFY(probe.load(rom_));
    ConnectWatch during(veclan, 2);
    QVERIFY2(probe.finished(kLoadMs), qPrintable(probe.complaint()));
    during.stop();
    QCOMPARE(probe.received(), wholeBlocks(image_));

    const VeclanChild::Memory memory = veclan.memory();
    const double longest = std::max(watch.longestMs(), during.longestMs());
    QStringList errors;
    for (const auto &[text, count] : veclan.tally().errors)
        errors << QStringLiteral("%1 x \"%2\"").arg(count).arg(QString::fromStdString(text));
    QVERIFY2(veclan.quit(), "quit ends the program with status 0");
    reportCase(QStringLiteral("RST in the middle of a frame on %1").arg(QLatin1String(kPortNames[server])), memory,
               longest,
               QStringLiteral("disconnect logged, still answering (errors: %1), then a correct load of 10 blocks")
                   .arg(errors.isEmpty() ? QStringLiteral("none") : errors.join(QStringLiteral(", "))));
    QCOMPARE(watch.unanswered() + during.unanswered(), 0);
    QVERIFY2(outOfBounds(memory, longest).isEmpty(), qPrintable(outOfBounds(memory, longest)));
}

QTEST_GUILESS_MAIN(TestResets)
#include "tst_resets.moc"
