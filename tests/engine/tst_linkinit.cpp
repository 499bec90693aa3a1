// The link initialisation: its streams and the order of its sends, what it leaves alone, the
// readiness rule that runs it, what a failing send leaves behind, and the transfer that it
// restarts from the current SendPos.

#include "enginefixture.h"

#include <QTest>

#include <algorithm>
#include <array>

using namespace veclan;
using namespace veclan::test;

namespace {

const std::vector<Send> kInitSends{
    {Port::P5, {0x5F}}, {Port::P6, {0x00}}, {Port::P7, {0x00}}, {Port::P5, {0x57, 0x5F}},
    {Port::P5, {0x57, 0x5F}}, {Port::P5, {0x57, 0x5F}}, {Port::P5, {0x57}}, {Port::P7, {0x00}},
    {Port::P5, {0x4F}}};

// What an initialisation leaves: the port values set, LinkState as given, all else as before.
Snapshot initialised(Snapshot s, LinkState linkState)
{
    s.InitP5 = 0x5F;
    s.P6Out = 0x00;
    s.InitP7 = 0x00;
    s.InitPair0 = 0x57;
    s.InitPair1 = 0x5F;
    s.FinalP7 = 0x00;
    s.FinalP5 = 0x4F;
    s.PulseLow = 0x60;
    s.PulseHigh = 0x70;
    s.LinkState = linkState;
    return s;
}

// Acknowledges through the handshake and checks it: three acknowledgements, P5 and P6 only.
void handshake(EngineFixture &f)
{
    std::vector<Send> got = f.ackSends();
    for (int i = 0; i < 2; ++i) {
        const auto more = f.ackSends();
        got.insert(got.end(), more.begin(), more.end());
    }
    QCOMPARE(describe(got), describe({{Port::P5, {0x70}}, {Port::P6, {0x55}}, {Port::P5, {0x60, 0x70}},
                                      {Port::P5, {0x60, 0x70}}, {Port::P5, {0x60, 0x70}}}));
}

// Acknowledges one block through from its header frame (the next acknowledgement sends it) and
// checks every frame: the header's last four bytes, then eight data frames from `from` on.
void block(EngineFixture &f, const Bytes &headerTail, int from)
{
    const std::uint8_t tag = headerTail[3];
    QCOMPARE(describe(f.ackSends()), describe(headerSends(headerTail[1], headerTail[2], tag)));
    for (int n = 0; n < 8; ++n) {
        f.ack(38);
        QCOMPARE(describe(f.ackSends()), describe(dataSends(std::uint8_t(n), tag, f.buf(from + 32 * n))));
    }
}

} // namespace

class TestLinkInit : public QObject {
    Q_OBJECT
private slots:
    void streams_data();
    void streams();
    void twiceInARow();
    void failure_data();
    void failure();
    void readyBits_data();
    void readyBits();
    void clearedReadyBits_data();
    void clearedReadyBits();
    void readinessInAnyOrder_data();
    void readinessInAnyOrder();
    void restartFromSendPos();
    void oneMoreBlockAfterTheEnd_data();
    void oneMoreBlockAfterTheEnd();
    void blocksPastTheBuffer();
};

void TestLinkInit::streams_data()
{
    QTest::addColumn<int>("acksBefore");   // -1: no transfer has run at all

    QTest::newRow("fresh program") << -1;
    QTest::newRow("after the first handshake step") << 1;
    QTest::newRow("header frame being counted") << 20;
    QTest::newRow("data frame being counted") << 100;
    QTest::newRow("after the end") << 800;
}

void TestLinkInit::streams()
{
    QFETCH(int, acksBefore);

    EngineFixture f;
    if (acksBefore >= 0) {
        f.load(patternImage(300));
        f.init();
        f.ack(acksBefore);
    }
    f.sink.clear();
    const Snapshot before = snapshot(f.state);
    f.engine.InitLVS();

    QCOMPARE(describe(f.sink.sends), describe(kInitSends));
    QCOMPARE(hex(f.sink.stream(Port::P5)), hex({0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x4F}));
    QCOMPARE(hex(f.sink.stream(Port::P6)), hex({0x00}));
    QCOMPARE(hex(f.sink.stream(Port::P7)), hex({0x00, 0x00}));
    QVERIFY(f.sink.statusTexts.empty());

    // Only the port values and LinkState change; the transfer counters stay for the restart.
    QCOMPARE(snapshot(f.state), initialised(before, LinkState::WaitAck1));
}

void TestLinkInit::twiceInARow()
{
    EngineFixture f;
    f.engine.InitLVS();
    f.engine.InitLVS();
    std::vector<Send> expected = kInitSends;
    expected.insert(expected.end(), kInitSends.begin(), kInitSends.end());
    QCOMPARE(describe(f.sink.sends), describe(expected));
    QCOMPARE(f.state.LinkState, LinkState::WaitAck1);
    handshake(f);
}

void TestLinkInit::failure_data()
{
    QTest::addColumn<int>("failAt");
    QTest::addColumn<int>("linkState");

    // Under way: a data frame of a 300-byte image is being counted, LinkState 4.
    QTest::newRow("row 1, InitP5 on P5") << 0 << 4;
    QTest::newRow("row 2, P6Out on P6") << 1 << 4;
    QTest::newRow("row 3, InitP7 on P7") << 2 << 4;
    QTest::newRow("row 5, first InitPair") << 3 << 0;
    QTest::newRow("row 7, third InitPair") << 5 << 0;
    QTest::newRow("row 8, InitPair's first byte") << 6 << 0;
    QTest::newRow("row 9, FinalP7 on P7") << 7 << 0;
    QTest::newRow("row 10, FinalP5 on P5") << 8 << 0;
}

void TestLinkInit::failure()
{
    QFETCH(int, failAt);
    QFETCH(int, linkState);

    EngineFixture f;
    f.load(patternImage(300));
    f.init();
    f.ack(100);
    f.sink.clear();
    const Snapshot before = snapshot(f.state);
    f.sink.failSend(failAt);
    QCOMPARE(errorOf([&] { f.engine.InitLVS(); }), QByteArray(kNoClient));

    QCOMPARE(describe(f.sink.sends), describe({kInitSends.begin(), kInitSends.begin() + failAt}));
    // Every port value is set before the first send, whichever send fails.
    QCOMPARE(snapshot(f.state), initialised(before, LinkState(linkState)));

    // With LinkState 0 the handshake starts at the next acknowledgement; otherwise the
    // transfer counts on as if nothing had happened.
    f.sink.clear();
    if (linkState == 0) {
        handshake(f);
    } else {
        const std::uint8_t acks = f.state.AckCount;
        QVERIFY(f.ackSends().empty());
        QCOMPARE(f.state.AckCount, acks + 1);
    }
}

void TestLinkInit::readyBits_data()
{
    QTest::addColumn<int>("maskBefore");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("maskAfter");
    QTest::addColumn<bool>("initialises");

    QTest::newRow("image completes the ports") << 0x07 << 0x08 << 0x0F << true;
    QTest::newRow("P5 completes the rest") << 0x0E << 0x01 << 0x0F << true;
    QTest::newRow("P7 completes the rest") << 0x0B << 0x04 << 0x0F << true;
    QTest::newRow("all four at once") << 0x00 << 0x0F << 0x0F << true;
    QTest::newRow("second client on P6 while complete") << 0x0F << 0x02 << 0x0F << true;
    QTest::newRow("second load while complete") << 0x0F << 0x08 << 0x0F << true;
    QTest::newRow("first port") << 0x00 << 0x01 << 0x01 << false;
    QTest::newRow("three ports, no image") << 0x03 << 0x04 << 0x07 << false;
    QTest::newRow("image, P6 missing") << 0x05 << 0x08 << 0x0D << false;
    QTest::newRow("bit already set, P7 missing") << 0x0B << 0x01 << 0x0B << false;
}

void TestLinkInit::readyBits()
{
    QFETCH(int, maskBefore);
    QFETCH(int, bits);
    QFETCH(int, maskAfter);
    QFETCH(bool, initialises);

    EngineFixture f;
    f.state.ReadyMask = std::uint8_t(maskBefore);
    f.state.LinkState = LinkState::DataOut;
    f.engine.SetReadyBits(std::uint8_t(bits));
    QCOMPARE(f.state.ReadyMask, maskAfter);
    QCOMPARE(describe(f.sink.sends), describe(initialises ? kInitSends : std::vector<Send>{}));
    QCOMPARE(f.state.LinkState, initialises ? LinkState::WaitAck1 : LinkState::DataOut);
}

void TestLinkInit::clearedReadyBits_data()
{
    QTest::addColumn<int>("maskBefore");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("maskAfter");

    QTest::newRow("P5 disconnects") << 0x0F << 0x01 << 0x0E;
    QTest::newRow("P7 disconnects, no image") << 0x07 << 0x04 << 0x03;
    QTest::newRow("load refused") << 0x0F << 0x08 << 0x07;
    QTest::newRow("server start clears all") << 0x0F << 0x0F << 0x00;
    QTest::newRow("bit already clear") << 0x06 << 0x01 << 0x06;
}

// Clearing stops nothing: no send, and the transfer's state stays as it was.
void TestLinkInit::clearedReadyBits()
{
    QFETCH(int, maskBefore);
    QFETCH(int, bits);
    QFETCH(int, maskAfter);

    EngineFixture f;
    f.state.ReadyMask = std::uint8_t(maskBefore);
    f.state.LinkState = LinkState::DataOut;
    f.state.SendPos = 96;
    const Snapshot before = snapshot(f.state);
    f.engine.ClearReadyBits(std::uint8_t(bits));
    QCOMPARE(f.state.ReadyMask, maskAfter);
    Snapshot expected = before;
    expected.ReadyMask = std::uint8_t(maskAfter);
    QCOMPARE(snapshot(f.state), expected);
    QVERIFY(f.sink.sends.empty());
}

void TestLinkInit::readinessInAnyOrder_data()
{
    QTest::addColumn<QByteArray>("order");

    QByteArray order("5678");   // '8' stands for the image bit
    do {
        QTest::newRow(order.constData()) << order;
    } while (std::next_permutation(order.begin(), order.end()));
}

void TestLinkInit::readinessInAnyOrder()
{
    QFETCH(QByteArray, order);

    EngineFixture f;
    for (int i = 0; i < 4; ++i) {
        const char c = order[i];
        const std::uint8_t bit = c == '5' ? kReadyP5 : c == '6' ? kReadyP6 : c == '7' ? kReadyP7 : kReadyImage;
        f.engine.SetReadyBits(bit);
        QCOMPARE(f.sink.sends.size(), i < 3 ? 0u : kInitSends.size());
    }
    QCOMPARE(describe(f.sink.sends), describe(kInitSends));
}

// A 300-byte image is under way, frames 0 to 2 of block 0 are out, and P7's client leaves and
// comes back: the transfer goes on from SendPos 96 and ends at 608; one more initialisation
// then sends one more block, up to 864.
void TestLinkInit::restartFromSendPos()
{
    EngineFixture f;
    f.load(patternImage(300));
    f.state.ReadyMask = kReadyAll;
    f.init();
    f.ack(121);
    QCOMPARE(f.state.SendPos, 96);

    f.sink.clear();
    f.state.ReadyMask &= std::uint8_t(~kReadyP7);   // the disconnect
    f.engine.SetReadyBits(kReadyP7);                // the connect again
    QCOMPARE(describe(f.sink.sends), describe(kInitSends));
    f.sink.clear();

    handshake(f);
    const std::uint8_t h0[] = {0x01, 0x02, 0x02, 0x05};
    block(f, {std::begin(h0), std::end(h0)}, 96);   // offsets 96 to 320
    f.ack(38);
    const std::uint8_t h1[] = {0x01, 0x02, 0x01, 0x04};
    block(f, {std::begin(h1), std::end(h1)}, 352);  // offsets 352 to 576
    QVERIFY(f.sink.statusTexts.empty());
    QCOMPARE(f.ackUntilFileSent(39), 39);
    QCOMPARE(f.sink.statusTexts.back(), "Файл отправлен.");
    QCOMPARE(f.state.SendPos, 608);

    f.init();
    handshake(f);
    const std::uint8_t h2[] = {0x01, 0x02, 0x00, 0x03};
    block(f, {std::begin(h2), std::end(h2)}, 608);  // offsets 608 to 832
    QCOMPARE(f.ackUntilFileSent(39), 39);
    QCOMPARE(f.state.SendPos, 864);
}

void TestLinkInit::oneMoreBlockAfterTheEnd_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<QByteArray>("headerTail");
    QTest::addColumn<int>("from");

    // An empty image ends with CurBlock 1, one past BlockCount 0: the remaining count wraps.
    QTest::newRow("empty image") << 0 << QByteArray("\x01\x00\xFF\x00", 4) << 256;
    QTest::newRow("one block") << 256 << QByteArray("\x01\x01\x00\x02", 4) << 256;
    QTest::newRow("300 bytes") << 300 << QByteArray("\x01\x02\x00\x03", 4) << 512;
    QTest::newRow("191 blocks") << 48895 << QByteArray("\x01\xBF\x00\xC0", 4) << 48896;
}

void TestLinkInit::oneMoreBlockAfterTheEnd()
{
    QFETCH(int, imageSize);
    QFETCH(QByteArray, headerTail);
    QFETCH(int, from);

    EngineFixture f;
    f.load(patternImage(imageSize));
    f.init();
    QVERIFY(f.ackUntilFileSent(70000) > 0);
    QCOMPARE(f.state.SendPos, from);

    f.init();
    handshake(f);
    block(f, toBytes(headerTail), from);
    QCOMPARE(f.ackUntilFileSent(39), 39);
    QCOMPARE(f.state.SendPos, from + 256);
}

// Each initialisation after the end of the largest image sends one more block; the second one
// reaches past the buffer, and its frames carry zeros for the bytes past the end.
void TestLinkInit::blocksPastTheBuffer()
{
    EngineFixture f;
    f.load(patternImage(48895));
    for (std::size_t i = 48895; i < kRomBufSize; ++i)
        f.state.RomBuf[i] = std::uint8_t(i * 7 + 1);
    f.init();
    QCOMPARE(f.ackUntilFileSent(67045), 67045);

    f.init();
    handshake(f);
    const std::uint8_t h1[] = {0x01, 0xBF, 0x00, 0xC0};
    block(f, {std::begin(h1), std::end(h1)}, 48896);   // the buffer's last 256 bytes but one
    QCOMPARE(f.ackUntilFileSent(39), 39);
    QCOMPARE(f.state.SendPos, 49152);

    f.init();
    handshake(f);
    QCOMPARE(describe(f.ackSends()), describe(headerSends(0xBF, 0xFF, 0xBF)));
    Bytes first(32, 0x00);
    first[0] = f.state.RomBuf[49152];
    for (int n = 0; n < 8; ++n) {
        f.ack(38);
        QCOMPARE(describe(f.ackSends()), describe(dataSends(std::uint8_t(n), 0xBF, n == 0 ? first : Bytes(32, 0x00))));
    }
    QCOMPARE(f.ackUntilFileSent(39), 39);
    QCOMPARE(f.state.SendPos, 49408);
}

QTEST_APPLESS_MAIN(TestLinkInit)
#include "tst_linkinit.moc"
