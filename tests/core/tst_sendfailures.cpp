// A port whose client is gone by the time a handler sends to it: the system has seen the reset,
// the event loop has not. The send to that port fails right there, with the state that the
// steps before it left, the disconnect line first and the socket error after it. The probe,
// connecting afterwards as the machine, takes the transfer up where it stopped and loads the
// rest of the image correctly.

#include "engine/engine.h"
#include "core/controller.h"
#include "support/controllertestaccess.h"
#include "support/epolltestmain.h"
#include "support/rawclient.h"
#include "support/recordingchannels.h"
#include "support/scriptedchooser.h"
#include "support/socketwaits.h"
#include "support/testfiles.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>


#include <array>
#include <tuple>

using namespace veclan;
using test::RawClient;

namespace {

const QString kProbe = QStringLiteral(VECLAN_PROBE_PATH);
constexpr int kImageSize = 700;   // three blocks
constexpr std::uint8_t kBlocks = 3;

// Where in the transfer the handler runs, and what the machine acknowledged before it.
enum class Point { LinkInit, HeaderFrame, DataFrame, Pulse };

struct Expected {
    LinkState linkState;
    std::uint8_t ackCount;
    std::uint8_t subBlock;
    std::int32_t sendPos;
};

// The acknowledgements that lead to the point: the handshake and a header frame; the
// handshake and all of block 0 but the last acknowledgement (the next sends block 1's header);
// up to the 38th acknowledgement of data frame 1 (the next sends data frame 2); the first
// handshake step.
int acksBefore(Point point)
{
    switch (point) {
    case Point::LinkInit:
        return 4;
    case Point::HeaderFrame:
        return 3 + 9 * 39;
    case Point::DataFrame:
        return 4 + 2 * 39 + 38;
    case Point::Pulse:
        return 1;
    }
    return 0;
}

// What the state is after the handler, when its send failed and when it did not.
Expected expectedAfter(Point point, bool failed)
{
    switch (point) {
    case Point::LinkInit:
        // The rows before LinkState := 0 failed; the load set SendPos to 0 before.
        return {LinkState::HeaderOut, 0, 0, 0};
    case Point::HeaderFrame:
        return {LinkState::HeaderOut, 0, 8, 256};
    case Point::DataFrame:
        return failed ? Expected{LinkState::DataOut, 39, 2, 64} : Expected{LinkState::DataOut, 0, 3, 96};
    case Point::Pulse:
        return {failed ? LinkState::WaitAck2 : LinkState::WaitAck3, 0, 0, 0};
    }
    return {};
}

// The frames of a transfer that starts at offset: whole blocks until the end test finds
// trunc(SendPos / 256) not below the block count.
int framesFrom(int offset)
{
    int frames = 0;
    do {
        offset += 256;
        frames += 9;
    } while (offset / 256 < kBlocks);
    return frames;
}

// Breaks one machine connection just before a chosen send of the engine, the way a reset that
// arrives in the middle of a handler would: the system has it, the event loop does not. Every
// send counts: the plain ones, the joined ones and each of a repeat.
class BreakingController : public Controller {
public:
    using Controller::Controller;

    // The send `sends` sends from now (1: the next one) finds client reset.
    void breakBefore(int sends, RawClient *client, int fd)
    {
        countdown_ = sends;
        client_ = client;
        fd_ = fd;
    }
    bool broke() const { return broke_; }

private:
    // Counts `sends` more sends; breaks the connection when the chosen one is among them.
    void count(int sends)
    {
        if (countdown_ <= 0)
            return;
        countdown_ -= sends;
        if (countdown_ <= 0) {
            client_->reset();
            broke_ = test::waitForReset(fd_);
        }
    }
    void sendToPort(Port port, std::span<const std::uint8_t> bytes) override
    {
        count(1);
        ControllerTestAccess::sendToPort(*this, port, bytes);
    }
    void joinToPort(Port port, std::span<const std::uint8_t> bytes) override
    {
        count(1);
        ControllerTestAccess::joinToPort(*this, port, bytes);
    }
    void sendRepeated(Port port, std::span<const std::uint8_t> bytes, int times) override
    {
        // The pulses reach the system together: a reset before any of them is one before all.
        count(times);
        ControllerTestAccess::sendRepeated(*this, port, bytes, times);
    }

private:
    int countdown_ = 0;
    RawClient *client_ = nullptr;
    int fd_ = -1;
    bool broke_ = false;
};

struct Rig {
    Rig()
    {
        channels.editTexts = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};
        controller.setListenAddress(QHostAddress::LocalHost);
        romPath = dir.filePath(QStringLiteral("image.rom"));
    }

    ControllerState &state() { return ControllerTestAccess::state(controller); }
    PortServer &server(int i) { return ControllerTestAccess::server(controller, i); }
    quint16 port(int i) { return static_cast<quint16>(server(i).port()); }
    int listed(int i) { return server(i).connectionCount(); }

    void load()
    {
        chooser.choosePath(romPath);
        controller.loadImage();
    }

    // P5's read handler with an acknowledgement in the latch, as the next zero byte would run it.
    void acknowledge()
    {
        QCOMPARE(state().InP5, std::uint8_t(0));
        ControllerTestAccess::clientRead(controller, 0, *server(0).first());
    }

    test::RecordingChannels channels;
    test::ScriptedChooser chooser;
    BreakingController controller{channels, chooser};
    QTemporaryDir dir;
    QString romPath;
};

// The machine, played by three plain clients, connects, has the image loaded and acknowledges
// `acks` times.
void loadUpTo(Rig &rig, std::array<RawClient, 3> &machine, const QByteArray &image, int acks)
{
    QVERIFY(test::writeFile(rig.romPath, image));
    rig.controller.start(rig.channels.editTexts);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(machine[static_cast<std::size_t>(i)].connectTo(rig.port(i)));
        QTRY_COMPARE(rig.listed(i), 1);
    }
    rig.load();
    QCOMPARE(rig.state().BlockCount, kBlocks);
    QTRY_COMPARE(machine[0].poll().size(), 9);
    QVERIFY(machine[0].send(QByteArray(acks, '\0')));
    QTRY_COMPARE(ControllerTestAccess::engine(rig.controller).acknowledgements(), std::uint64_t(acks));
}

// The machine switches off, then comes back as the probe, which takes the transfer up at
// `from` and writes what it received to out; its report in report. The probe must succeed.
void resumeAsProbe(Rig &rig, std::array<RawClient, 3> &machine, int from, const QString &out, QString &report)
{
    for (RawClient &c : machine)
        c.close();
    for (int i = 0; i < 3; ++i)
        QTRY_COMPARE(rig.listed(i), 0);
    QProcess probe;
    probe.start(kProbe, {QStringLiteral("--ports"),
                         QStringLiteral("%1,%2,%3").arg(rig.port(0)).arg(rig.port(1)).arg(rig.port(2)),
                         QStringLiteral("--from"), QString::number(from), QStringLiteral("--out"), out,
                         QStringLiteral("--timeout"), QStringLiteral("20"), QStringLiteral("--answer-limit"),
                         QStringLiteral("200")});
    QVERIFY(probe.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(probe.state() == QProcess::NotRunning, 30000);
    report = QString::fromUtf8(probe.readAllStandardOutput() + probe.readAllStandardError());
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0, qPrintable(report));
}

// The handler failed at a send to the broken port: its one error is the system's, and the
// port's disconnect event ran inside the send, right before the error was shown.
void failedAtASendTo(Rig &rig, int broken)
{
    QCOMPARE(rig.channels.errors.size(), 1);
    const QString error = rig.channels.errors.first();
    QVERIFY2(QRegularExpression(QStringLiteral("^Windows socket error: .+ \\((104|32)\\), on API 'send'$"))
                 .match(error).hasMatch(),
             qPrintable(error));
    const QString disconnected = QStringLiteral("append [12:34:56] disconnected: %1").arg(5 + broken);
    const QStringList tail = rig.channels.calls.mid(rig.channels.calls.size() - 6);
    QCOMPARE(tail, (QStringList{"colour red", "bold", "time", disconnected, "untick " + QString::number(broken),
                                "error " + error}));
}

const char *const kPortNames[] = {"P5", "P6", "P7"};

} // namespace

class TestSendFailures : public QObject {
    Q_OBJECT
private slots:
    void brokenPortFailsAtItsSend_data();
    void brokenPortFailsAtItsSend();
    void dataFrameBrokenBetweenItsSends_data();
    void dataFrameBrokenBetweenItsSends();
    void resetBeforeEachSendOfAHandler_data();
    void resetBeforeEachSendOfAHandler();
};

void TestSendFailures::brokenPortFailsAtItsSend_data()
{
    QTest::addColumn<int>("broken");    // 0 for P5
    QTest::addColumn<int>("point");
    QTest::addColumn<bool>("reset");    // false: an orderly close, which the first send turns into a reset
    QTest::addColumn<bool>("fails");

    const struct {
        Point point;
        const char *name;
        std::array<bool, 3> fails;   // which broken port the handler sends to
    } points[] = {
        {Point::LinkInit, "link initialisation", {true, true, true}},
        {Point::HeaderFrame, "header frame", {true, true, false}},
        {Point::DataFrame, "data frame", {true, true, false}},
        {Point::Pulse, "handshake pulse", {true, false, false}},
    };
    for (const auto &p : points) {
        for (int port = 0; port < 3; ++port) {
            QTest::addRow("%s reset before the %s", kPortNames[port], p.name)
                << port << int(p.point) << true << p.fails[static_cast<std::size_t>(port)];
        }
    }
}

void TestSendFailures::brokenPortFailsAtItsSend()
{
    QFETCH(int, broken);
    QFETCH(int, point);
    QFETCH(bool, reset);
    QFETCH(bool, fails);
    const auto at = static_cast<Point>(point);
    const auto index = static_cast<std::size_t>(broken);
    Rig rig;
    const QByteArray image = test::randomBytes(kImageSize);
    std::array<RawClient, 3> machine;
    loadUpTo(rig, machine, image, acksBefore(at));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(rig.channels.errors.isEmpty());
    for (RawClient &c : machine) {
        c.poll();
        c.clearReceived();
    }
    rig.channels.calls.clear();

    const int fd = static_cast<int>(rig.server(broken).first()->socketDescriptor());
    if (reset)
        machine[index].reset();
    else
        machine[index].close();
    QVERIFY(reset ? test::waitForReset(fd) : test::waitForInput(fd));
    // The loop's wait sees it, and no handler of that wait has run yet.
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
    if (at == Point::LinkInit)
        rig.load();
    else
        rig.acknowledge();

    const Expected want = expectedAfter(at, fails);
    QCOMPARE(rig.state().LinkState, want.linkState);
    QCOMPARE(rig.state().SendPos, want.sendPos);
    if (at != Point::LinkInit) {
        QCOMPARE(rig.state().AckCount, want.ackCount);
        QCOMPARE(rig.state().SubBlock, want.subBlock);
    }
    if (at == Point::HeaderFrame) {
        QCOMPARE(rig.state().CurBlock, std::uint8_t(1));
        QCOMPARE(rig.state().BlockTag, std::uint8_t(kBlocks + 1 + (kBlocks - 1)));
    }
    const QString disconnected = QStringLiteral("append [12:34:56] disconnected: %1").arg(5 + broken);
    if (fails) {
        QCOMPARE(rig.channels.errors.size(), 1);
        const QString error = rig.channels.errors.first();
        QVERIFY2(QRegularExpression(QStringLiteral("^Windows socket error: .+ \\((104|32)\\), on API 'send'$"))
                     .match(error).hasMatch(),
                 qPrintable(error));
        // The disconnect handler ran inside the failing send, before the error was shown.
        const QStringList tail = rig.channels.calls.mid(rig.channels.calls.size() - 6);
        QCOMPARE(tail, (QStringList{"colour red", "bold", "time", disconnected,
                                    "untick " + QString::number(broken), "error " + error}));
        QCOMPARE(rig.state().ReadyMask, std::uint8_t(kReadyAll & ~(1 << broken)));
    } else {
        // No send went to the broken port: the event loop finds the reset on its own.
        QVERIFY(rig.channels.errors.isEmpty());
        QVERIFY(!rig.channels.calls.contains(disconnected));
        QTRY_VERIFY(rig.channels.calls.contains(disconnected));
        QVERIFY(rig.channels.errors.isEmpty());
    }
    // Nothing after the failing send went out on the ports that still listen.
    if (fails && at == Point::LinkInit) {
        // Bytes that did not go out are the thing shown: a moment for them to arrive if they
        // had.
        QTest::qWait(20);
        // Row 1 on P5 went out before a failure at row 2 or 3, row 2 on P6 before row 3.
        if (broken != 0)
            QCOMPARE(machine[0].poll(), QByteArray("\x5F"));
        if (broken == 2)
            QCOMPARE(machine[1].poll(), QByteArray(1, '\0'));
    }
    if (fails && at == Point::DataFrame && broken == 0) {
        // The frame is complete on P6; no strobe of it reached P5.
        QTRY_COMPARE(machine[1].poll().size(), 39);
    }

    // The machine switches off, then comes back as the probe and loads the rest.
    const int from = rig.state().SendPos;
    const QString out = rig.dir.filePath(QStringLiteral("received.bin"));
    QString report;
    resumeAsProbe(rig, machine, from, out, report);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(report.contains(QStringLiteral("frames: %1\n").arg(framesFrom(from))), qPrintable(report));
    const QByteArray received = test::readFile(out);
    QCOMPARE(received.size(), kBlocks * 256);
    QCOMPARE(received.mid(from).left(kImageSize - from), image.mid(from));
    QCOMPARE(rig.channels.statusTexts.last(), QStringLiteral("Файл отправлен."));
}

// Data frame 2 goes out as three sends on P6 (lead-in with kind and tag, 32 image bytes, the
// checksum), then 39 strobe pulses on P5, and only then does SendPos move. A reset that arrives
// while the handler runs, before any of these sends, fails the handler with SendPos where it
// was, whichever port it hits, and the frame that failed is the one that goes out again.
void TestSendFailures::dataFrameBrokenBetweenItsSends_data()
{
    QTest::addColumn<int>("broken");
    QTest::addColumn<int>("send");      // of the handler, from 1
    QTest::addColumn<bool>("frameDone");
    QTest::newRow("P6 reset before the frame's lead-in") << 1 << 1 << false;
    QTest::newRow("P6 reset before its image bytes") << 1 << 2 << false;
    QTest::newRow("P6 reset before its checksum") << 1 << 3 << false;
    QTest::newRow("P5 reset before its first strobe") << 0 << 4 << false;
}

void TestSendFailures::dataFrameBrokenBetweenItsSends()
{
    QFETCH(int, broken);
    QFETCH(int, send);
    QFETCH(bool, frameDone);
    const auto index = static_cast<std::size_t>(broken);
    Rig rig;
    const QByteArray image = test::randomBytes(kImageSize);
    std::array<RawClient, 3> machine;
    loadUpTo(rig, machine, image, acksBefore(Point::DataFrame));
    if (QTest::currentTestFailed())
        return;
    rig.channels.calls.clear();

    const int fd = static_cast<int>(rig.server(broken).first()->socketDescriptor());
    rig.controller.breakBefore(send, &machine[index], fd);
    rig.acknowledge();
    QVERIFY(rig.controller.broke());

    const Expected want = expectedAfter(Point::DataFrame, !frameDone);
    QCOMPARE(rig.state().LinkState, want.linkState);
    QCOMPARE(rig.state().AckCount, want.ackCount);
    QCOMPARE(rig.state().SubBlock, want.subBlock);
    QCOMPARE(rig.state().SendPos, want.sendPos);
    failedAtASendTo(rig, broken);
    if (QTest::currentTestFailed())
        return;

    // Switched off and back as the probe: the transfer goes on at the frame that failed.
    const int from = rig.state().SendPos;
    const QString out = rig.dir.filePath(QStringLiteral("received.bin"));
    QString report;
    resumeAsProbe(rig, machine, from, out, report);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(test::readFile(out).mid(from).left(kImageSize - from), image.mid(from));
}

// The handlers that send, each from the state the machine's acknowledgements led to: a load
// that initialises the link again (a smaller image than the one being sent), the first and
// the second step of the handshake, the header frame of block 1 and data frame 2 of block 0.
enum class Handler { Initialisation, FirstHandshakeStep, HandshakeStrobe, HeaderFrame, DataFrame };

int acksBefore(Handler handler)
{
    switch (handler) {
    case Handler::Initialisation: return acksBefore(Point::LinkInit);
    case Handler::FirstHandshakeStep: return 0;
    case Handler::HandshakeStrobe: return acksBefore(Point::Pulse);
    case Handler::HeaderFrame: return acksBefore(Point::HeaderFrame);
    case Handler::DataFrame: return acksBefore(Point::DataFrame);
    }
    return 0;
}

// A reset that reaches the system after the loop's wait, just before one send of a handler:
// the handler fails at that send, with exactly the changes that its steps make before it. The
// sends are counted as the engine makes them: a frame's pulses are 39, the initialisation's
// rows one each (row 4 is its state change).
void TestSendFailures::resetBeforeEachSendOfAHandler_data()
{
    QTest::addColumn<int>("handler");
    QTest::addColumn<int>("broken");   // 0 for P5
    QTest::addColumn<int>("send");     // of the handler, from 1
    QTest::addColumn<int>("linkState");
    QTest::addColumn<int>("ackCount");
    QTest::addColumn<int>("subBlock");
    QTest::addColumn<int>("sendPos");
    QTest::addColumn<int>("p6Out");
    QTest::addColumn<int>("blockCount");

    const auto header = int(LinkState::HeaderOut), data = int(LinkState::DataOut);
    const auto first = int(LinkState::WaitAck1), second = int(LinkState::WaitAck2);
    // The load's rows 1 to 3 leave LinkState where the transfer had it; from row 5 on it is 0.
    // Either way the load ends before its block count and status line.
    const struct {
        const char *name;
        int port, send, linkState;
    } rows[] = {
        {"row 1 on P5", 0, 1, header}, {"row 2 on P6", 1, 2, header}, {"row 3 on P7", 2, 3, header},
        {"row 5 on P5", 0, 4, first},  {"row 8 on P5", 0, 7, first},  {"row 9 on P7", 2, 8, first},
        {"row 10 on P5", 0, 9, first},
    };
    for (const auto &r : rows) {
        QTest::addRow("initialisation: %s", r.name)
            << int(Handler::Initialisation) << r.port << r.send << r.linkState << 0 << 0 << 0 << 0 << int(kBlocks);
    }
    // The first step's 0x55 is set after its first send and before its second.
    QTest::newRow("first handshake step: P5's byte") << int(Handler::FirstHandshakeStep) << 0 << 1 << first << 0 << 0
                                                     << 0 << 0x00 << int(kBlocks);
    QTest::newRow("first handshake step: P6's byte") << int(Handler::FirstHandshakeStep) << 1 << 2 << first << 0 << 0
                                                     << 0 << 0x55 << int(kBlocks);
    QTest::newRow("first handshake step: its strobe") << int(Handler::FirstHandshakeStep) << 0 << 3 << first << 0
                                                      << 0 << 0 << 0x55 << int(kBlocks);
    QTest::newRow("second handshake step: its strobe") << int(Handler::HandshakeStrobe) << 0 << 1 << second << 0 << 0
                                                       << 0 << 0x55 << int(kBlocks);
    // The next block's header frame: CurBlock, LinkState, AckCount and the tag come first.
    for (const auto &[name, port, send] : {std::tuple{"its frame on P6", 1, 1}, std::tuple{"its first strobe", 0, 2},
                                           std::tuple{"its last strobe", 0, 40}}) {
        QTest::addRow("header frame: %s", name) << int(Handler::HeaderFrame) << port << send << header << 0 << 8
                                                << 256 << 0x55 << int(kBlocks);
    }
    // A data frame: SendPos, SubBlock and AckCount move only after its last strobe.
    for (const auto &[name, port, send] : {std::tuple{"its lead-in", 1, 1}, std::tuple{"its checksum", 1, 3},
                                           std::tuple{"its first strobe", 0, 4}, std::tuple{"its 20th strobe", 0, 23},
                                           std::tuple{"its last strobe", 0, 42}}) {
        QTest::addRow("data frame: %s", name) << int(Handler::DataFrame) << port << send << data << 39 << 2 << 64
                                              << 0x55 << int(kBlocks);
    }
}

void TestSendFailures::resetBeforeEachSendOfAHandler()
{
    QFETCH(int, handler);
    QFETCH(int, broken);
    QFETCH(int, send);
    QFETCH(int, linkState);
    QFETCH(int, ackCount);
    QFETCH(int, subBlock);
    QFETCH(int, sendPos);
    QFETCH(int, p6Out);
    QFETCH(int, blockCount);
    const auto h = static_cast<Handler>(handler);
    const auto index = static_cast<std::size_t>(broken);
    Rig rig;
    std::array<RawClient, 3> machine;
    loadUpTo(rig, machine, test::randomBytes(kImageSize), acksBefore(h));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(rig.channels.errors.isEmpty());
    rig.channels.calls.clear();

    const int fd = static_cast<int>(rig.server(broken).first()->socketDescriptor());
    rig.controller.breakBefore(send, &machine[index], fd);
    if (h == Handler::Initialisation) {
        QVERIFY(test::writeFile(rig.romPath, test::randomBytes(300)));
        rig.load();
    } else {
        rig.acknowledge();
    }
    QVERIFY(rig.controller.broke());

    // The disconnect handler ran inside the failing send, before the error was shown.
    failedAtASendTo(rig, broken);
    if (QTest::currentTestFailed())
        return;

    const ControllerState &state = rig.state();
    QCOMPARE(int(state.LinkState), linkState);
    QCOMPARE(int(state.SendPos), sendPos);
    QCOMPARE(int(state.BlockCount), blockCount);
    QCOMPARE(int(state.P6Out), p6Out);
    if (h != Handler::Initialisation) {
        QCOMPARE(int(state.AckCount), ackCount);
        QCOMPARE(int(state.SubBlock), subBlock);
    }
    if (h == Handler::HeaderFrame) {
        QCOMPARE(state.CurBlock, std::uint8_t(1));
        QCOMPARE(state.BlockTag, std::uint8_t(kBlocks + 1 + (kBlocks - 1)));
    }
}

VECLAN_EPOLL_TEST_MAIN(TestSendFailures)
#include "tst_sendfailures.moc"
