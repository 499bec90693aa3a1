/*
 * Builds the expected byte stream of a transfer from an image buffer. The transfer loop works out
 * each block's tag, puts it in the header frame and repeats it in the eight data frames, moving
 * the send position on by 32 bytes per data frame. The functions share no state, so a test can
 * also build a single frame by hand.
 */
#include "support/expectedframes.h"

#include <stdexcept>

namespace veclan::test {

namespace {

// A frame's first four bytes, with room for the whole frame.
Bytes leadIn()
{
    Bytes frame{0x00, 0x00, 0x00, 0xE6};
    frame.reserve(39);
    return frame;
}

} // namespace

std::uint8_t blockTag(std::uint8_t blockCount, std::uint8_t remaining)
{
    // The sum is made as an int and then cut to a byte: 128 blocks with 128 remaining give 257, so
    // the tag is 1.
    return static_cast<std::uint8_t>(1 + blockCount + remaining);
}

Bytes headerFrame(std::uint8_t blockCount, std::uint8_t remaining, std::uint8_t tag)
{
    Bytes frame = leadIn();
    // Growing to 35 bytes adds the 31 zeros after the lead-in; the four bytes below complete the
    // 39.
    frame.resize(35, 0x00);
    for (std::uint8_t b : {std::uint8_t(0x01), blockCount, remaining, tag})
        frame.push_back(b);
    return frame;
}

std::uint8_t dataChecksum(std::uint8_t n, std::uint8_t tag, const Bytes &image32)
{
    // Summed in a wide type and cut at the end: index 7, tag 5 and 32 bytes of FF give 140 + 8160
    // = 8300, which leaves 6C.
    unsigned sum = 0x80u + n + tag;
    for (std::uint8_t b : image32)
        sum += b;
    return static_cast<std::uint8_t>(sum);
}

Bytes dataFrame(std::uint8_t n, std::uint8_t tag, const Bytes &image32)
{
    Bytes frame = leadIn();
    frame.push_back(static_cast<std::uint8_t>(0x80 + n));
    frame.push_back(tag);
    frame.insert(frame.end(), image32.begin(), image32.end());
    frame.push_back(dataChecksum(n, tag, image32));
    return frame;
}

std::vector<Bytes> transferFrames(const Bytes &romBuf, std::uint8_t blockCount, int sendPos)
{
    std::vector<Bytes> frames;
    // The test comes after the block, so even a block count of 0 yields nine frames. With 2 blocks
    // from position 0, the first block has 2 remaining and tag 5, the second 1 remaining and tag
    // 4; position 512 then ends the loop after 18 frames.
    do {
        const auto remaining = static_cast<std::uint8_t>(blockCount - sendPos / 256);
        const std::uint8_t tag = blockTag(blockCount, remaining);
        frames.push_back(headerFrame(blockCount, remaining, tag));
        for (std::uint8_t n = 0; n < 8; ++n, sendPos += 32) {
            if (sendPos + 32 > static_cast<int>(romBuf.size()))
                throw std::out_of_range("a frame beyond the test's image buffer");
            const auto from = romBuf.begin() + sendPos;
            frames.push_back(dataFrame(n, tag, Bytes(from, from + 32)));
        }
    } while (static_cast<std::uint8_t>(sendPos / 256) < blockCount);
    return frames;
}

Bytes joined(const std::vector<Bytes> &frames)
{
    Bytes out;
    for (const Bytes &frame : frames)
        out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

} // namespace veclan::test
