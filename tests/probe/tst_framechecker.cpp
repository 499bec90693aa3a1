/*
 * Checks the receiver that takes a block transfer byte by byte and names the first byte that
 * breaks the protocol. Each test builds a patterned image, has transferFrames() cut it into frames
 * of 39 bytes, nine to a block, and pushes them through feed() into a fresh FrameChecker. The
 * frames go in whole, with one byte changed, or cut off and continued from the checker's own send
 * position. Counts, end state and collected image are then compared with figures that follow from
 * the image size.
 */
#include "probe/framechecker.h"
#include "support/expectedframes.h"

#include <QTest>

#include <cstdint>
#include <vector>

using veclan::probe::FrameChecker;
using veclan::test::Bytes;
using veclan::test::transferFrames;

namespace {

struct Image {
    // Bytes from size onwards stay zero, and padded() relies on that for the tail of the last
    // block. The largest load here, 191 blocks, reads 48896 of these bytes.
    Bytes romBuf = Bytes(49153, 0);
    std::uint8_t blockCount = 0;
    int size = 0;
};

Image makeImage(int size)
{
    Image image;
    image.size = size;
    // Rounds up to whole blocks: 1 and 256 give 1, 300 gives 2, 48895 gives 191. An empty image
    // gives 0, although one block is still sent for it.
    image.blockCount = static_cast<std::uint8_t>((size + 255) / 256);
    // 7 is odd, so any 256 bytes in a row all differ and a frame misplaced within its block
    // changes the image. size must not exceed romBuf.
    for (int i = 0; i < size; ++i)
        image.romBuf[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 3);
    return image;
}

QString hex(int value)
{
    // The mask lets a caller pass byte + 1: after 0xFF it gives "00", just as the stored byte
    // wraps.
    return QString("%1").arg(value & 0xFF, 2, 16, QChar('0')).toUpper();
}

Bytes padded(const Image &image)
{
    // A count of 0 still means one block on the wire, here 256 zeros.
    const int blocks = image.blockCount == 0 ? 1 : image.blockCount;
    return Bytes(image.romBuf.begin(), image.romBuf.begin() + blocks * 256);
}

// Feeds the frames; returns the first problem, or an empty string.
QString feed(FrameChecker &checker, const std::vector<Bytes> &frames)
{
    // Stops at the first problem, so the checker never sees a byte after the faulty one and its
    // frame count stays as it was at the fault.
    for (const Bytes &frame : frames)
        for (std::uint8_t byte : frame)
            if (auto problem = checker.take(byte))
                return QString::fromStdString(*problem);
    return {};
}

} // namespace

class TestFrameChecker : public QObject {
    Q_OBJECT
private slots:
    void wholeLoad_data();
    void wholeLoad();
    void fault_data();
    void fault();
    void resumed_data();
    void resumed();
};

void TestFrameChecker::wholeLoad_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("blocks");
    QTest::newRow("empty image still sends one block") << 0 << 1;
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("exactly one block") << 256 << 1;
    QTest::newRow("300 bytes, two blocks") << 300 << 2;
    QTest::newRow("largest image, tags wrap") << 48895 << 191;
}

void TestFrameChecker::wholeLoad()
{
    QFETCH(int, size);
    QFETCH(int, blocks);
    const Image image = makeImage(size);
    std::vector<Bytes> frames = transferFrames(image.romBuf, image.blockCount, 0);
    const Bytes last = frames.back();
    frames.pop_back();

    FrameChecker checker;
    QCOMPARE(feed(checker, frames), QString());
    QVERIFY2(!checker.done(), "done before the last frame");
    // The last frame goes in by hand, because done() must turn true at its byte 38 and not at any
    // byte before.
    for (int i = 0; i < 38; ++i)
        QVERIFY(!checker.take(last[static_cast<std::size_t>(i)]));
    QVERIFY2(!checker.done(), "done before the last byte");
    QVERIFY(!checker.take(last[38]));
    QVERIFY(checker.done());
    QCOMPARE(checker.blocks(), blocks);
    QCOMPARE(checker.frames(), 9 * blocks);
    QVERIFY(checker.image() == padded(image));
}

void TestFrameChecker::fault_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("message");

    // A 300-byte image: BlockCount 2, tags 0x05 and 0x04.
    QTest::newRow("lead-in zero")
        << 0 << 1 << 0x01 << "frame 0 (header of block 0), offset 1 (lead-in): expected 0x00, got 0x01";
    QTest::newRow("lead-in mark")
        << 1 << 3 << 0xE7 << "frame 1 (data frame 0 of block 0), offset 3 (lead-in): expected 0xE6, got 0xE7";
    // A data frame's kind byte is 0x80 plus its index, so data frame 2 expects 0x82. Frame numbers
    // run on through the load: frame 17 lies in block 17 / 9 = 1 and is data frame 17 % 9 - 1 = 7.
    QTest::newRow("data frame where a header is due")
        << 0 << 4 << 0x80
        << "frame 0 (header of block 0), offset 4 (kind): expected 0x00, got 0x80 (a data frame where a header frame is due)";
    QTest::newRow("header where a data frame is due")
        << 3 << 4 << 0x00
        << "frame 3 (data frame 2 of block 0), offset 4 (kind): expected 0x82, got 0x00 (a header frame where a data frame is due)";
    QTest::newRow("header fill")
        << 9 << 20 << 0x10 << "frame 9 (header of block 1), offset 20 (header fill): expected 0x00, got 0x10";
    QTest::newRow("header mark")
        << 0 << 35 << 0x02 << "frame 0 (header of block 0), offset 35 (header mark): expected 0x01, got 0x02";
    QTest::newRow("BlockCount changes between blocks")
        << 9 << 36 << 0x03
        << "frame 9 (header of block 1), offset 36 (BlockCount): expected 0x02, got 0x03 (it changed within the load)";
    // The blocks to go count down from BlockCount, so the block sent is their difference: 2 - 1 =
    // block 1 where block 0 is due.
    QTest::newRow("load starts at block 1")
        << 0 << 37 << 0x01
        << "frame 0 (header of block 0), offset 37 (blocks to go): expected 0x02, got 0x01 (block 0 is due, this is block 1)";
    QTest::newRow("block 0 sent twice")
        << 9 << 37 << 0x02
        << "frame 9 (header of block 1), offset 37 (blocks to go): expected 0x01, got 0x02 (block 1 is due, this is block 0)";
    QTest::newRow("header tag")
        << 0 << 38 << 0x06 << "frame 0 (header of block 0), offset 38 (tag and checksum): expected 0x05, got 0x06";
    QTest::newRow("data frames out of order")
        << 2 << 4 << 0x82 << "frame 2 (data frame 1 of block 0), offset 4 (index): expected 0x81, got 0x82";
    QTest::newRow("data frame with the next block's tag")
        << 5 << 5 << 0x04 << "frame 5 (data frame 4 of block 0), offset 5 (tag): expected 0x05, got 0x04";
    // This checksum depends on the image, so -1 asks fault() to work out both values and fill in
    // %1 and %2.
    QTest::newRow("data checksum of the last frame")
        << 17 << 38 << -1 << "frame 17 (data frame 7 of block 1), offset 38 (checksum): expected 0x%1, got 0x%2";
    QTest::newRow("a frame after the end")
        << 18 << 0 << 0x00 << "frame 18 (header of block 2): a frame after the end of the transfer";
}

void TestFrameChecker::fault()
{
    QFETCH(int, frame);
    QFETCH(int, offset);
    QFETCH(int, value);
    QFETCH(QString, message);
    const Image image = makeImage(300);
    std::vector<Bytes> frames = transferFrames(image.romBuf, image.blockCount, 0);
    // 300 bytes make 18 frames, numbered 0 to 17. Only the row for frame 18 needs one more, and it
    // must be there before the reference below is taken.
    if (frame == static_cast<int>(frames.size()))
        frames.push_back(frames.front());
    std::uint8_t &byte = frames[static_cast<std::size_t>(frame)][static_cast<std::size_t>(offset)];
    if (value < 0) { // one off the right value, which depends on the image
        // The message takes the right value, so it has to be filled in before the byte is changed.
        message = message.arg(hex(byte), hex(byte + 1));
        byte = static_cast<std::uint8_t>(byte + 1);
    } else {
        byte = static_cast<std::uint8_t>(value);
    }

    FrameChecker checker;
    QCOMPARE(feed(checker, frames), message);
    // The fault is reported at its own byte: everything before it was taken.
    QCOMPARE(checker.frames(), frame);
}

void TestFrameChecker::resumed_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("framesBefore");
    QTest::addColumn<int>("framesAfter");
    QTest::addColumn<int>("sendPosAtEnd");

    QTest::newRow("after the first header: block 0 again") << 300 << 1 << 18 << 512;
    // A header and three data frames of 32 bytes leave the position at 96; two more blocks take it
    // to 96 + 512 = 608.
    QTest::newRow("mid block at 96: unaligned blocks to 608") << 300 << 4 << 18 << 608;
    QTest::newRow("at a block boundary: block 1 only") << 300 << 9 << 9 << 512;
    // At 512 everything has been sent, yet resuming brings another whole block, hence 768.
    QTest::newRow("after the last frame: one more block") << 300 << 18 << 9 << 768;
    QTest::newRow("empty image after its one block: one more") << 0 << 9 << 9 << 512;
}

void TestFrameChecker::resumed()
{
    QFETCH(int, size);
    QFETCH(int, framesBefore);
    QFETCH(int, framesAfter);
    QFETCH(int, sendPosAtEnd);
    const Image image = makeImage(size);
    std::vector<Bytes> before = transferFrames(image.romBuf, image.blockCount, 0);
    // Cuts between frames only; a break inside a frame is not tried here.
    before.resize(static_cast<std::size_t>(framesBefore));

    FrameChecker checker;
    QCOMPARE(feed(checker, before), QString());
    const int sendPos = checker.sendPos();
    checker.resume();
    const std::vector<Bytes> after = transferFrames(image.romBuf, image.blockCount, sendPos);
    QCOMPARE(static_cast<int>(after.size()), framesAfter);
    QCOMPARE(feed(checker, after), QString());
    QVERIFY(checker.done());
    QCOMPARE(checker.sendPos(), sendPosAtEnd);
    // The image stays at its whole blocks, 512 bytes for 300, even where the position ends at 608
    // or 768.
    QVERIFY(checker.image() == padded(image));
}

QTEST_APPLESS_MAIN(TestFrameChecker)
#include "tst_framechecker.moc"
