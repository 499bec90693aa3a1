// Strobe pulses, header frames and data frames as they go out on the wire, and what a failing
// send leaves behind in the middle of a frame.

#include "enginefixture.h"

#include <QTest>

using namespace veclan;
using namespace veclan::test;

// Each test builds its own fixture, so no state carries over between rows. All but the whole
// transfer set the state fields by hand and call one sending method directly; that one drives the
// engine by acknowledgements.
class TestFrames : public QObject {
    Q_OBJECT
private slots:
    void pulse();
    void headerFrame_data();
    // Inside the class this name and dataFrame hide the frame builders of the same names in
    // veclan::test, so the tests reach those through headerSends and dataSends; a direct call
    // would need test:: in front.
    void headerFrame();
    void dataFrame_data();
    void dataFrame();
    void frameBeyondBuffer_data();
    void frameBeyondBuffer();
    void wholeTransferOf191Blocks();
    void headerFrameFailure_data();
    void headerFrameFailure();
    void dataFrameFailure_data();
    void dataFrameFailure();
};

void TestFrames::pulse()
{
    EngineFixture f;
    // Before the link is initialised the pulse fields still hold zero, and that is what goes out.
    f.engine.sendStrobePulse();
    QCOMPARE(describe(f.sink.sends), describe({{Port::P5, {0x00, 0x00}}}));

    f.init();
    f.engine.sendStrobePulse();
    QCOMPARE(describe(f.sink.sends), describe({{Port::P5, {0x60, 0x70}}}));

    // Taken from the fields as they stand at the moment of sending.
    f.sink.clear();
    // Unlike the 0x60 and 0x70 of the initialised link, so a pair kept from then would show.
    f.state.PulseLow = 0x12;
    f.state.PulseHigh = 0x34;
    f.engine.sendStrobePulse();
    QCOMPARE(describe(f.sink.sends), describe({{Port::P5, {0x12, 0x34}}}));
}

void TestFrames::headerFrame_data()
{
    QTest::addColumn<int>("blockCount");
    QTest::addColumn<int>("curBlock");
    QTest::addColumn<QByteArray>("tail");   // bytes 35 to 38

    // The tail is 0x01, the block count, the blocks to go and the checksum, modulo 256. Block 1 of
    // 0 has 0 - 1 = 0xFF to go and the sum 0x01 + 0x00 + 0xFF = 0x100, stored as 0x00. The
    // explicit length keeps tails with a zero byte whole; without it the literal would end there.
    QTest::newRow("block 0 of 2") << 2 << 0 << QByteArray("\x01\x02\x02\x05", 4);
    QTest::newRow("block 1 of 2") << 2 << 1 << QByteArray("\x01\x02\x01\x04", 4);
    QTest::newRow("block 2 of 2, after the end") << 2 << 2 << QByteArray("\x01\x02\x00\x03", 4);
    QTest::newRow("block 0 of 0, no image") << 0 << 0 << QByteArray("\x01\x00\x00\x01", 4);
    QTest::newRow("block 1 of 0, after an empty image") << 0 << 1 << QByteArray("\x01\x00\xFF\x00", 4);
    QTest::newRow("block 0 of 1") << 1 << 0 << QByteArray("\x01\x01\x01\x03", 4);
    QTest::newRow("block 0 of 128, tag wrapped") << 128 << 0 << QByteArray("\x01\x80\x80\x01", 4);
    QTest::newRow("block 0 of 191") << 191 << 0 << QByteArray("\x01\xBF\xBF\x7F", 4);
    QTest::newRow("block 127 of 191") << 191 << 127 << QByteArray("\x01\xBF\x40\x00", 4);
    QTest::newRow("block 128 of 191") << 191 << 128 << QByteArray("\x01\xBF\x3F\xFF", 4);
    QTest::newRow("block 190 of 191") << 191 << 190 << QByteArray("\x01\xBF\x01\xC1", 4);
    QTest::newRow("block 192 of 191, second block after the end") << 191 << 192
                                                                  << QByteArray("\x01\xBF\xFF\xBF", 4);
}

void TestFrames::headerFrame()
{
    QFETCH(int, blockCount);
    QFETCH(int, curBlock);
    QFETCH(QByteArray, tail);

    EngineFixture f;
    f.init();
    f.state.BlockCount = std::uint8_t(blockCount);
    f.state.CurBlock = std::uint8_t(curBlock);
    // Taken after the fields are set, so that the comparison at the end covers only what SendZ
    // changes.
    const Snapshot before = snapshot(f.state);
    f.engine.SendZ();

    const auto tailByte = [&](int i) { return std::uint8_t(tail[i]); };
    // The expected pulses are 0x60 0x70, which is why the link is initialised first.
    QCOMPARE(describe(f.sink.sends), describe(headerSends(tailByte(1), tailByte(2), tailByte(3))));
    const Bytes &frame = f.sink.sends.front().bytes;
    QCOMPARE(fromBytes(frame).mid(35), tail);

    // Its last byte is at once the tag and the frame checksum.
    unsigned sum = 0;
    // The lead-in, bytes 0 to 3, stays out of the sum.
    for (std::size_t i = 4; i < 38; ++i)
        sum += frame[i];
    QCOMPARE(std::uint8_t(sum), frame[38]);

    // Only BlockTag may differ: SendZ leaves CurBlock and SendPos as they were.
    Snapshot after = before;
    after.BlockTag = frame[38];
    QCOMPARE(snapshot(f.state), after);
}

void TestFrames::dataFrame_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("sendPos");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("checksum");

    QByteArray counting;
    for (char c = 0; c < 32; ++c)
        counting += c;
    // The checksum is 0x80 + n, the tag and the 32 image bytes summed modulo 256. Here 0x80 + 0x05
    // + 0x1F0 (0 to 31 summed) = 0x275, which leaves 0x75.
    QTest::newRow("frame 0, tag 0x05, bytes 0 to 31") << 0 << 0x05 << 0 << counting << 0x75;
    QTest::newRow("frame 7, tag 0x04, zeros") << 7 << 0x04 << 480 << QByteArray(32, '\0') << 0x8B;
    QTest::newRow("frame 3, tag 0xC1, all 0xFF") << 3 << 0xC1 << 48736 << QByteArray(32, '\xFF') << 0x24;
    QTest::newRow("frame 0, tag 0xFF, sum wraps many times") << 0 << 0xFF << 32768
                                                            << QByteArray(32, '\x80') << 0x7F;
    // The frame number comes from the argument alone: counted in steps of 32, offset 96 would be
    // frame 3 of its block, yet 5 goes out.
    QTest::newRow("frame 5, tag 0x00, one byte set") << 5 << 0x00 << 96
                                                    << QByteArray(31, '\0') + '\x10' << 0x95;
}

void TestFrames::dataFrame()
{
    QFETCH(int, n);
    QFETCH(int, tag);
    QFETCH(int, sendPos);
    QFETCH(QByteArray, image);
    QFETCH(int, checksum);

    EngineFixture f;
    f.init();
    std::copy(image.begin(), image.end(), f.state.RomBuf.begin() + sendPos);
    f.state.BlockTag = std::uint8_t(tag);
    f.state.SendPos = sendPos;
    const Snapshot before = snapshot(f.state);
    f.engine.Send32(std::uint8_t(n));

    QCOMPARE(describe(f.sink.sends), describe(dataSends(std::uint8_t(n), std::uint8_t(tag), toBytes(image))));
    // The third send on P6 is the checksum; the row's literal checks it independently of the
    // helper that built the expected frame.
    QCOMPARE(hex(f.sink.sends.at(2).bytes), hex({std::uint8_t(checksum)}));

    Snapshot after = before;
    after.SendPos = sendPos + 32;
    QCOMPARE(snapshot(f.state), after);
}

void TestFrames::frameBeyondBuffer_data()
{
    QTest::addColumn<int>("sendPos");
    QTest::addColumn<int>("inside");   // bytes of the frame that lie inside RomBuf

    // The buffer's last index is 49152: a frame from 49120 covers up to 49151, and one from 49152
    // has one byte inside and 31 past the end.
    QTest::newRow("ends one byte before the buffer's end") << 49120 << 32;
    QTest::newRow("only the buffer's last byte") << 49152 << 1;
    QTest::newRow("just past the end") << 49184 << 0;
    QTest::newRow("far past the end") << 65536 << 0;
}

void TestFrames::frameBeyondBuffer()
{
    QFETCH(int, sendPos);
    QFETCH(int, inside);

    EngineFixture f;
    f.init();
    // The fill is 0xA0 to 0xA6, never zero, so a zero in the frame can only stand for a byte past
    // the end.
    for (std::size_t i = 49000; i < kRomBufSize; ++i)
        f.state.RomBuf[i] = std::uint8_t(0xA0 + i % 7);
    f.state.BlockTag = 0x3C;
    f.state.SendPos = sendPos;
    f.engine.Send32(2);

    Bytes image(32, 0x00);
    for (int i = 0; i < inside; ++i)
        image[std::size_t(i)] = f.state.RomBuf[std::size_t(sendPos + i)];
    QCOMPARE(describe(f.sink.sends), describe(dataSends(2, 0x3C, image)));
    QCOMPARE(f.state.SendPos, sendPos + 32);
}

// The largest image from offset 0 to its end: every frame keeps its layout and checksum, the
// tags fall by one from block to block through the wrap, and the data frames carry the image
// in order.
void TestFrames::wholeTransferOf191Blocks()
{
    EngineFixture f;
    const Bytes image = patternImage(48895);
    f.load(image);
    f.init();
    f.ack(3);
    f.sink.clear();
    // These 67042 acknowledgements are one more than the 191 * 9 * 39 = 67041 pulses of the
    // transfer.
    f.ack(67045 - 3);
    QCOMPARE(f.sink.statusTexts, std::vector<std::string>{"Файл отправлен."});

    std::vector<std::uint8_t> tags;
    Bytes carried;
    int pulsesSeen = 0;
    int dataIndex = 0;
    const auto &s = f.sink.sends;
    // A P5 send is one pulse, a 39-byte send a header frame, and a 6-byte send the first of a data
    // frame's three; i moves on by the sends used.
    for (std::size_t i = 0; i < s.size();) {
        if (s[i].port == Port::P5) {
            QCOMPARE(hex(s[i].bytes), hex({0x60, 0x70}));
            ++pulsesSeen;
            ++i;
            continue;
        }
        // A frame without any pulses would pass here; the total after the loop rules that out.
        QVERIFY2(pulsesSeen % 39 == 0, "a frame went out before the previous one's 39 pulses");
        Bytes frame = s[i].bytes;
        if (frame.size() == 6) {
            QVERIFY(i + 2 < s.size());
            QCOMPARE(s[i + 1].port, Port::P6);
            QCOMPARE(s[i + 1].bytes.size(), 32u);
            QCOMPARE(s[i + 2].port, Port::P6);
            QCOMPARE(s[i + 2].bytes.size(), 1u);
            frame.insert(frame.end(), s[i + 1].bytes.begin(), s[i + 1].bytes.end());
            frame.push_back(s[i + 2].bytes[0]);
            // A data frame needs a header before it, and tags.back() is undefined on an empty
            // vector.
            QVERIFY(!tags.empty());
            QCOMPARE(frame[4], std::uint8_t(0x80 + dataIndex));
            QCOMPARE(frame[5], tags.back());
            carried.insert(carried.end(), frame.begin() + 6, frame.begin() + 38);
            dataIndex = (dataIndex + 1) % 8;
            i += 3;
        } else {
            QCOMPARE(frame.size(), 39u);
            // The index is back at 0 only after the eighth data frame, so a header cannot cut a
            // block short.
            QCOMPARE(dataIndex, 0);
            QCOMPARE(hex(Bytes(frame.begin() + 4, frame.begin() + 35)), hex(Bytes(31, 0x00)));
            QCOMPARE(frame[35], 0x01);
            QCOMPARE(frame[36], 191);
            // This block's tag is not stored yet, so the size is the block's index: 191 to go at
            // the first header, 1 at the last. The check must stay ahead of push_back.
            QCOMPARE(frame[37], std::uint8_t(191 - tags.size()));
            tags.push_back(frame[38]);
            i += 1;
        }
        QCOMPARE(hex(Bytes(frame.begin(), frame.begin() + 4)), hex({0x00, 0x00, 0x00, 0xE6}));
        unsigned sum = 0;
        for (std::size_t k = 4; k < 38; ++k)
            sum += frame[k];
        QCOMPARE(frame[38], std::uint8_t(sum));
    }
    QCOMPARE(pulsesSeen, 191 * 9 * 39);
    QCOMPARE(tags.size(), 191u);
    // The first tag is 0x01 + 0xBF + 0xBF = 0x17F, kept as 0x7F. Only the blocks to go change, by
    // one a block, so block 127 reaches 0x00 and block 128 wraps to 0xFF.
    QCOMPARE(tags[0], 0x7F);
    QCOMPARE(tags[127], 0x00);
    QCOMPARE(tags[128], 0xFF);
    QCOMPARE(tags[190], 0xC1);
    for (std::size_t b = 1; b < tags.size(); ++b)
        QCOMPARE(tags[b], std::uint8_t(tags[b - 1] - 1));

    Bytes expected = image;
    expected.push_back(0x00);   // the one buffer byte after the image, never written
    QVERIFY(carried == expected);
}

void TestFrames::headerFrameFailure_data()
{
    QTest::addColumn<int>("failAt");

    // The index counts from 0 over the frame's 40 sends: the header, then pulses 1 to 39.
    QTest::newRow("the frame itself") << 0;
    QTest::newRow("first pulse") << 1;
    QTest::newRow("last pulse") << 39;
}

void TestFrames::headerFrameFailure()
{
    QFETCH(int, failAt);

    EngineFixture f;
    f.init();
    f.state.BlockCount = 2;
    f.state.CurBlock = 1;
    f.sink.failSend(failAt);
    QCOMPARE(errorOf([&] { f.engine.SendZ(); }), QByteArray(kNoClient));

    // The tag is stored before the first send, so the block's data frames carry it anyway.
    QCOMPARE(f.state.BlockTag, 0x04);
    // Block 1 of 2 has one block to go, so the tag is 1 + 2 + 1 = 4. The sends before the failing
    // one stay recorded, the failing one does not.
    const auto full = headerSends(2, 1, 0x04);
    QCOMPARE(describe(f.sink.sends), describe({full.begin(), full.begin() + failAt}));
}

void TestFrames::dataFrameFailure_data()
{
    QTest::addColumn<int>("failAt");   // -1: P6 has no client at all

    // A data frame makes 42 sends: 0 to 2 on P6, then the pulses, 3 to 41.
    QTest::newRow("no client on P6") << -1;
    QTest::newRow("lead-in") << 0;
    QTest::newRow("image bytes") << 1;
    QTest::newRow("checksum") << 2;
    QTest::newRow("first pulse") << 3;
    QTest::newRow("last pulse") << 41;
}

void TestFrames::dataFrameFailure()
{
    QFETCH(int, failAt);

    EngineFixture f;
    const Bytes image = patternImage(300);
    f.load(image);
    f.init();
    f.state.BlockTag = 0x05;
    f.state.SendPos = 64;
    if (failAt < 0)
        f.sink.failPort(Port::P6);
    else
        f.sink.failSend(failAt);
    QCOMPARE(errorOf([&] { f.engine.Send32(2); }), QByteArray(kNoClient));

    const auto full = dataSends(2, 0x05, f.buf(64));
    const int kept = failAt < 0 ? 0 : failAt;
    QCOMPARE(describe(f.sink.sends), describe({full.begin(), full.begin() + kept}));
    // This holds for the last pulse too: SendPos moves only once all 42 sends have gone out.
    QCOMPARE(f.state.SendPos, 64);

    // SendPos did not move, so the frame sent next carries the same 32 bytes again.
    f.sink.failPort(std::nullopt);
    f.sink.clear();
    f.engine.Send32(3);
    QCOMPARE(describe(f.sink.sends), describe(dataSends(3, 0x05, f.buf(64))));
    QCOMPARE(f.state.SendPos, 96);
}

QTEST_APPLESS_MAIN(TestFrames)
#include "tst_frames.moc"
