// The transfer state machine: the road of a whole load acknowledgement by acknowledgement,
// the end and what follows it, inputs that are no acknowledgement, the machine before any
// initialisation, loads that change the image under a running machine, and what a failing
// send leaves behind in each branch.

#include "enginefixture.h"

#include <QTest>

#include <map>

using namespace veclan;
using namespace veclan::test;

namespace {

// The sends that acknowledgement `ack` (from 1, counted after the initialisation) makes in an
// undisturbed transfer of `image`.
std::vector<Send> referenceAck(const Bytes &image, int ack)
{
    EngineFixture f;
    f.load(image);
    f.init();
    f.ack(ack - 1);
    return f.ackSends();
}

} // namespace

class TestTransfer : public QObject {
    Q_OBJECT
private slots:
    void roadOf300Bytes();
    void endOfTransfer_data();
    void endOfTransfer();
    void fileSentRepeatsEvery256th();
    void otherInputsChangeNothing_data();
    void otherInputsChangeNothing();
    void beforeInitialisation();
    void beforeInitialisationWithoutP6();
    void loadAfterTheEnd();
    void loadInTheMiddleOfABlock();
    void failure_data();
    void failure();
    void runOnP5_data();
    void runOnP5();
    void runOnP5StopsAtAFailure();
};

// The worked example of a 300-byte image: every acknowledgement's sends and state.
void TestTransfer::roadOf300Bytes()
{
    EngineFixture f;
    const Bytes image = patternImage(300);
    f.load(image);
    f.init();

    std::map<int, std::vector<Send>> expected;
    expected[1] = {{Port::P5, {0x70}}, {Port::P6, {0x55}}, {Port::P5, {0x60, 0x70}}};
    expected[2] = pulses(1);
    expected[3] = pulses(1);
    expected[4] = headerSends(2, 2, 0x05);
    for (int n = 0; n < 8; ++n)
        expected[43 + 39 * n] = dataSends(std::uint8_t(n), 0x05, f.buf(32 * n));
    expected[355] = headerSends(2, 1, 0x04);
    for (int n = 0; n < 8; ++n)
        expected[394 + 39 * n] = dataSends(std::uint8_t(n), 0x04, f.buf(256 + 32 * n));

    for (int ack = 1; ack <= 706; ++ack) {
        const auto sends = f.ackSends();
        const auto it = expected.find(ack);
        QCOMPARE(describe(sends), it == expected.end() ? QByteArray() : describe(it->second));

        const int linkState = ack == 1 ? 1 : ack == 2 ? 2 : ack == 3 ? 13
                            : (ack >= 4 && ack < 43) || (ack >= 355 && ack < 394) ? 3 : 4;
        QCOMPARE(int(f.state.LinkState), linkState);
        QCOMPARE(f.sink.statusTexts.size(), ack < 706 ? 0u : 1u);
    }
    QCOMPARE(f.sink.statusTexts.back(), "Файл отправлен.");
    QCOMPARE(f.state.SendPos, 512);

    // 18 frames of 39 bytes besides the handshake's 0x55; 702 pulses besides its 7 bytes.
    QCOMPARE(f.sink.stream(Port::P6).size(), 1u + 702u);
    QCOMPARE(f.sink.stream(Port::P5).size(), 7u + 1404u);
    QCOMPARE(f.sink.stream(Port::P7).size(), 0u);
}

void TestTransfer::endOfTransfer_data()
{
    QTest::addColumn<int>("imageSize");   // -1: no image ever loaded
    QTest::addColumn<int>("blocks");

    QTest::newRow("no image loaded") << -1 << 1;
    QTest::newRow("empty image") << 0 << 1;
    QTest::newRow("1 byte") << 1 << 1;
    QTest::newRow("256 bytes") << 256 << 1;
    QTest::newRow("257 bytes") << 257 << 2;
    QTest::newRow("300 bytes") << 300 << 2;
    QTest::newRow("128 blocks, tags wrap") << 32768 << 128;
    QTest::newRow("191 blocks, the largest") << 48895 << 191;
}

void TestTransfer::endOfTransfer()
{
    QFETCH(int, imageSize);
    QFETCH(int, blocks);

    EngineFixture f;
    if (imageSize >= 0)
        f.load(patternImage(imageSize));
    f.init();
    QCOMPARE(f.ackUntilFileSent(100000), 4 + 351 * blocks);
    QCOMPARE(f.sink.statusTexts, std::vector<std::string>{"Файл отправлен."});

    int headers = 0;
    int dataFrames = 0;
    for (const Send &s : f.sink.sends) {
        headers += s.port == Port::P6 && s.bytes.size() == 39;
        dataFrames += s.port == Port::P6 && s.bytes.size() == 6;
    }
    QCOMPARE(headers, blocks);
    QCOMPARE(dataFrames, 8 * blocks);
    QCOMPARE(f.state.SendPos, 256 * blocks);
    QCOMPARE(f.state.LinkState, LinkState::DataOut);
    QCOMPARE(f.state.SubBlock, 8);
    QCOMPARE(f.state.AckCount, 39);
    QCOMPARE(f.state.CurBlock, std::uint8_t(blocks));

    // One progress event per frame, as it goes out, and the end reported once.
    QCOMPARE(f.sink.frames.size(), std::size_t(9 * blocks));
    for (std::size_t k = 0; k < f.sink.frames.size(); ++k) {
        const FrameEvent expected{int(k / 9), f.state.BlockCount, 4 + 39 * k};
        QCOMPARE(f.sink.frames[k], expected);
    }
    QCOMPARE(f.sink.finished, 1);
}

void TestTransfer::fileSentRepeatsEvery256th()
{
    EngineFixture f;
    f.load(patternImage(300));
    f.init();
    QCOMPARE(f.ackUntilFileSent(706), 706);
    f.sink.clear();
    const Snapshot atEnd = snapshot(f.state);

    for (int after = 1; after <= 3 * 256 + 10; ++after) {
        f.ack();
        QCOMPARE(f.sink.statusTexts.size(), std::size_t(after / 256));
        if (after % 256 == 0)
            QCOMPARE(snapshot(f.state), atEnd);
    }
    QVERIFY(f.sink.sends.empty());
    QVERIFY(f.sink.frames.empty());
    QCOMPARE(std::size_t(f.sink.finished), f.sink.statusTexts.size());
    for (const std::string &text : f.sink.statusTexts)
        QCOMPARE(text, "Файл отправлен.");
}

void TestTransfer::otherInputsChangeNothing_data()
{
    QTest::addColumn<int>("acks");   // acknowledgements after the initialisation; -1: none at all
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("byte");

    const struct { const char *name; int acks; } stages[] = {
        {"never initialised", -1}, {"state 0", 0}, {"state 1", 1}, {"state 2", 2}, {"state 13", 3},
        {"state 3, header just out", 4}, {"state 3, counting", 30}, {"state 4, frame just out", 43},
        {"state 4, counting", 100}, {"state 4, block's last frame counted", 354}, {"after the end", 706},
        {"after the end, counter wrapped", 706 + 220}};
    const struct { const char *name; int port; int byte; } inputs[] = {
        {"zero on P6", 6, 0x00}, {"0x55 on P6", 6, 0x55}, {"zero on P7", 7, 0x00}, {"0xFF on P7", 7, 0xFF},
        {"0x01 on P5", 5, 0x01}, {"0x80 on P5", 5, 0x80}, {"0xFF on P5", 5, 0xFF}};
    for (const auto &stage : stages)
        for (const auto &input : inputs)
            QTest::addRow("%s, %s", stage.name, input.name) << stage.acks << input.port << input.byte;
}

void TestTransfer::otherInputsChangeNothing()
{
    QFETCH(int, acks);
    QFETCH(int, port);
    QFETCH(int, byte);

    EngineFixture f;
    EngineFixture reference;
    for (EngineFixture *x : {&f, &reference}) {
        x->load(patternImage(300));
        if (acks >= 0) {
            x->init();
            x->ack(acks);
        }
        x->sink.clear();
    }

    Snapshot expected = snapshot(f.state);
    f.input(Port(port), std::uint8_t(byte));
    (port == 5 ? expected.InP5 : port == 6 ? expected.InP6 : expected.InP7) = std::uint8_t(byte);
    QCOMPARE(snapshot(f.state), expected);
    QVERIFY(f.sink.sends.empty());
    QVERIFY(f.sink.statusTexts.empty());

    // Nothing hidden moved either: the machine goes on exactly as one that never saw the byte.
    for (int i = 0; i < 400; ++i) {
        const auto got = f.ackSends();
        const auto want = reference.ackSends();
        QCOMPARE(describe(got), describe(want));
    }
    QCOMPARE(f.sink.statusTexts, reference.sink.statusTexts);
}

// Zero bytes on P5 drive the machine before any initialisation, with pulses of 0x00, 0x00;
// with no image one block of the (zero) buffer goes out.
void TestTransfer::beforeInitialisation()
{
    EngineFixture f;
    QCOMPARE(describe(f.ackSends()), describe({{Port::P5, {0x00}}, {Port::P6, {0x55}}, {Port::P5, {0x00, 0x00}}}));
    QCOMPARE(f.state.P6Out, 0x55);
    QCOMPARE(describe(f.ackSends()), describe(pulses(1, 0x00, 0x00)));
    QCOMPARE(describe(f.ackSends()), describe(pulses(1, 0x00, 0x00)));
    QCOMPARE(describe(f.ackSends()), describe(headerSends(0x00, 0x00, 0x01, 0x00, 0x00)));
    for (int n = 0; n < 8; ++n) {
        f.ack(38);
        QCOMPARE(describe(f.ackSends()), describe(dataSends(std::uint8_t(n), 0x01, Bytes(32, 0x00), 0x00, 0x00)));
    }
    QCOMPARE(f.ackUntilFileSent(39), 39);
    QCOMPARE(f.state.SendPos, 256);
}

void TestTransfer::beforeInitialisationWithoutP6()
{
    EngineFixture f;
    f.sink.failPort(Port::P6);
    QCOMPARE(errorOf([&] { f.ack(); }), QByteArray(kNoClient));
    QCOMPARE(describe(f.sink.sends), describe({{Port::P5, {0x00}}}));
    QCOMPARE(f.state.LinkState, LinkState::WaitAck1);
    QCOMPARE(f.state.P6Out, 0x55);
}

// A load after the end with a port bit missing (so no initialisation): the next end test finds
// block 0 of the new image due and the machine sends it at once, without a handshake.
void TestTransfer::loadAfterTheEnd()
{
    EngineFixture f;
    f.load(patternImage(300));
    f.init();
    QCOMPARE(f.ackUntilFileSent(706), 706);
    f.sink.clear();

    Bytes second = patternImage(700);
    std::reverse(second.begin(), second.end());
    f.load(second);
    f.ack(255);
    QVERIFY(f.sink.sends.empty());
    QCOMPARE(describe(f.ackSends()), describe(headerSends(3, 3, 0x07)));
    // That header stands where acknowledgement 4 stands in a fresh transfer.
    QCOMPARE(f.ackUntilFileSent(2000), 351 * 3);
    QCOMPARE(f.state.SendPos, 768);
    Bytes carried;
    for (std::size_t i = 0; i + 2 < f.sink.sends.size(); ++i)
        if (f.sink.sends[i].bytes.size() == 6)
            carried.insert(carried.end(), f.sink.sends[i + 1].bytes.begin(), f.sink.sends[i + 1].bytes.end());
    QVERIFY(carried == f.buf(0, 768));
}

// A load in the middle of a block, with a port bit missing: the block's next data frame takes
// the new image's first 32 bytes under the old tag and index, and the transfer carries on.
void TestTransfer::loadInTheMiddleOfABlock()
{
    EngineFixture f;
    f.load(patternImage(300));
    f.init();
    f.ack(121);   // data frames 0 to 2 of block 0 are out
    QCOMPARE(f.state.SendPos, 96);
    f.sink.clear();

    Bytes second = patternImage(1000);
    std::reverse(second.begin(), second.end());
    f.load(second);
    for (int n = 3; n < 8; ++n) {
        f.ack(38);
        QCOMPARE(describe(f.ackSends()), describe(dataSends(std::uint8_t(n), 0x05, f.buf(32 * (n - 3)))));
    }
    f.ack(38);
    QCOMPARE(describe(f.ackSends()), describe(headerSends(4, 4, 0x09)));   // block 0 again, offset 160
    f.ack(38);
    QCOMPARE(describe(f.ackSends()), describe(dataSends(0, 0x09, f.buf(160))));
}

void TestTransfer::failure_data()
{
    QTest::addColumn<int>("ack");          // the acknowledgement whose send fails
    QTest::addColumn<int>("failAt");       // index of the failing send within it
    QTest::addColumn<int>("linkState");
    QTest::addColumn<int>("ackCount");
    QTest::addColumn<int>("subBlock");
    QTest::addColumn<int>("sendPos");
    QTest::addColumn<int>("curBlock");
    QTest::addColumn<int>("blockTag");
    QTest::addColumn<int>("p6Out");
    QTest::addColumn<int>("retryAfter");   // acknowledgements until something is sent again
    QTest::addColumn<int>("retryAs");      // the undisturbed acknowledgement whose sends that repeats

    // A 300-byte image: the handshake at 1 to 3, header frames at 4 and 355, data frames at 43,
    // 82, ... 316 and 394, ... 667.
    QTest::newRow("state 0, PulseHigh on P5") << 1 << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0x00 << 1 << 1;
    QTest::newRow("state 0, 0x55 on P6") << 1 << 1 << 0 << 0 << 0 << 0 << 0 << 0 << 0x55 << 1 << 1;
    QTest::newRow("state 0, pulse") << 1 << 2 << 0 << 0 << 0 << 0 << 0 << 0 << 0x55 << 1 << 1;
    QTest::newRow("state 1, pulse") << 2 << 0 << 1 << 0 << 0 << 0 << 0 << 0 << 0x55 << 1 << 2;
    QTest::newRow("state 2, pulse") << 3 << 0 << 2 << 0 << 0 << 0 << 0 << 0 << 0x55 << 1 << 3;
    QTest::newRow("state 13, header frame") << 4 << 0 << 3 << 0 << 0 << 0 << 0 << 5 << 0x55 << 39 << 43;
    QTest::newRow("state 13, first pulse") << 4 << 1 << 3 << 0 << 0 << 0 << 0 << 5 << 0x55 << 39 << 43;
    QTest::newRow("state 13, last pulse") << 4 << 39 << 3 << 0 << 0 << 0 << 0 << 5 << 0x55 << 39 << 43;
    QTest::newRow("state 3, data frame lead-in") << 43 << 0 << 4 << 0 << 0 << 0 << 0 << 5 << 0x55 << 39 << 43;
    QTest::newRow("state 3, image bytes") << 43 << 1 << 4 << 0 << 0 << 0 << 0 << 5 << 0x55 << 39 << 43;
    QTest::newRow("state 3, checksum") << 43 << 2 << 4 << 0 << 0 << 0 << 0 << 5 << 0x55 << 39 << 43;
    QTest::newRow("state 3, last pulse") << 43 << 41 << 4 << 0 << 0 << 0 << 0 << 5 << 0x55 << 39 << 43;
    QTest::newRow("state 4, frame 1 lead-in") << 82 << 0 << 4 << 39 << 1 << 32 << 0 << 5 << 0x55 << 256 << 82;
    QTest::newRow("state 4, frame 7 image bytes") << 316 << 1 << 4 << 39 << 7 << 224 << 0 << 5 << 0x55 << 256 << 316;
    QTest::newRow("state 4, frame 7 last pulse") << 316 << 41 << 4 << 39 << 7 << 224 << 0 << 5 << 0x55 << 256 << 316;
    QTest::newRow("state 4, frame 3 of block 1 checksum") << 511 << 2 << 4 << 39 << 3 << 352 << 1 << 4 << 0x55 << 256 << 511;
    QTest::newRow("state 4, next block's header") << 355 << 0 << 3 << 0 << 8 << 256 << 1 << 4 << 0x55 << 39 << 394;
    QTest::newRow("state 4, next block's 20th pulse") << 355 << 20 << 3 << 0 << 8 << 256 << 1 << 4 << 0x55 << 39 << 394;
}

void TestTransfer::failure()
{
    QFETCH(int, ack);
    QFETCH(int, failAt);
    QFETCH(int, linkState);
    QFETCH(int, ackCount);
    QFETCH(int, subBlock);
    QFETCH(int, sendPos);
    QFETCH(int, curBlock);
    QFETCH(int, blockTag);
    QFETCH(int, p6Out);
    QFETCH(int, retryAfter);
    QFETCH(int, retryAs);

    const Bytes image = patternImage(300);
    EngineFixture f;
    f.load(image);
    f.init();
    f.ack(ack - 1);
    f.sink.clear();
    f.sink.failSend(failAt);
    QCOMPARE(errorOf([&] { f.ack(); }), QByteArray(kNoClient));

    // The step ended at the failing send and kept everything before it.
    const auto full = referenceAck(image, ack);
    QCOMPARE(describe(f.sink.sends), describe({full.begin(), full.begin() + failAt}));
    QVERIFY(f.sink.statusTexts.empty());
    QCOMPARE(int(f.state.LinkState), linkState);
    QCOMPARE(f.state.AckCount, ackCount);
    QCOMPARE(f.state.SubBlock, subBlock);
    QCOMPARE(f.state.SendPos, sendPos);
    QCOMPARE(f.state.CurBlock, curBlock);
    QCOMPARE(f.state.BlockTag, blockTag);
    QCOMPARE(f.state.P6Out, p6Out);

    f.sink.clear();
    for (int i = 1; i < retryAfter; ++i)
        QVERIFY(f.ackSends().empty());
    QCOMPARE(describe(f.ackSends()), describe(referenceAck(image, retryAs)));

    // From there the transfer runs to its end as an undisturbed one would.
    QVERIFY(f.ackUntilFileSent(1000) > 0);
    QCOMPARE(f.state.SendPos, 512);
}

namespace {

// Bytes as the machine may send them: zeros with every `oneIn`-th a non-zero byte (0 for
// none), pseudo-random and the same in every run.
Bytes machineBytes(int count, int oneIn)
{
    Bytes bytes(static_cast<std::size_t>(count));
    std::uint32_t x = 2024;
    for (auto &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = oneIn > 0 && (x >> 16) % std::uint32_t(oneIn) == 0 ? std::uint8_t(1 + (x >> 24) % 255) : 0;
    }
    return bytes;
}

// Hands the bytes to readP5 in pieces of `piece`; returns how many it took in all.
std::size_t readInPieces(Engine &engine, const Bytes &bytes, int piece)
{
    std::size_t taken = 0;
    for (std::size_t at = 0; at < bytes.size(); at += std::size_t(piece)) {
        const std::size_t n = std::min(std::size_t(piece), bytes.size() - at);
        engine.readP5({bytes.data() + at, n}, taken);
    }
    return taken;
}

} // namespace

// A run of bytes on P5 taken in one go does what the same bytes do one input event each: the
// same sends in the same order, the same state, the same events, whatever the pieces.
void TestTransfer::runOnP5_data()
{
    QTest::addColumn<int>("acks");       // how far the transfer is when the run starts
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("oneIn");
    QTest::addColumn<int>("piece");
    QTest::addColumn<bool>("initialised");
    QTest::newRow("a whole transfer, zeros only, in one piece") << 0 << 800 << 0 << 800 << true;
    QTest::newRow("a whole transfer, in pieces of 39") << 0 << 800 << 0 << 39 << true;
    QTest::newRow("pieces across frames, with other bytes") << 10 << 900 << 7 << 37 << true;
    QTest::newRow("mostly other bytes") << 50 << 600 << 2 << 64 << true;
    QTest::newRow("past the end: the count wraps and the end repeats") << 700 << 1200 << 0 << 64 << true;
    QTest::newRow("before any initialisation") << 0 << 800 << 11 << 16 << false;
}

void TestTransfer::runOnP5()
{
    QFETCH(int, acks);
    QFETCH(int, count);
    QFETCH(int, oneIn);
    QFETCH(int, piece);
    QFETCH(bool, initialised);
    const Bytes image = patternImage(300);
    EngineFixture one, run;
    for (EngineFixture *f : {&one, &run}) {
        f->load(image);
        if (initialised)
            f->init();
        f->ack(acks);
        f->sink.clear();
    }
    const Bytes bytes = machineBytes(count, oneIn);
    for (const std::uint8_t b : bytes) {
        one.state.InP5 = b;
        one.engine.Read_PU(Port::P5);
    }
    QCOMPARE(readInPieces(run.engine, bytes, piece), bytes.size());

    QCOMPARE(describe(run.sink.sends), describe(one.sink.sends));
    QCOMPARE(snapshot(run.state), snapshot(one.state));
    QCOMPARE(run.sink.statusTexts, one.sink.statusTexts);
    QCOMPARE(run.sink.frames, one.sink.frames);
    QCOMPARE(run.sink.finished, one.sink.finished);
    QCOMPARE(run.engine.acknowledgements(), one.engine.acknowledgements());
}

// A send that fails inside a run ends the event of the byte that made it: that byte counts as
// taken, the ones after it do not, and the state is what that byte's event left.
void TestTransfer::runOnP5StopsAtAFailure()
{
    const Bytes image = patternImage(300);
    EngineFixture one, run;
    for (EngineFixture *f : {&one, &run}) {
        f->load(image);
        f->init();
        f->ack(4);   // the header frame of block 0 is out
        f->sink.clear();
        f->sink.failSend(1);   // data frame 0's image bytes, at acknowledgement 43
    }
    const Bytes bytes(100, 0);
    std::size_t taken = 0;
    QCOMPARE(errorOf([&] { run.engine.readP5(bytes, taken); }), QByteArray(kNoClient));
    QCOMPARE(taken, std::size_t(39));
    QCOMPARE(errorOf([&] { one.ack(39); }), QByteArray(kNoClient));
    QCOMPARE(describe(run.sink.sends), describe(one.sink.sends));
    QCOMPARE(snapshot(run.state), snapshot(one.state));

    // The rest of the run goes on from there.
    readInPieces(run.engine, Bytes(bytes.begin() + 39, bytes.end()), 64);
    one.ack(61);
    QCOMPARE(snapshot(run.state), snapshot(one.state));
    QCOMPARE(describe(run.sink.sends), describe(one.sink.sends));
}

QTEST_APPLESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
