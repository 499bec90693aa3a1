/*
 * Builds a load as groups of nine frames: a header, then eight data frames of 32 image bytes each.
 * planTransfer carries the send position through them and passes each header's checksum on as the
 * tag of its data frames. No state outlives a call, so a load can be planned again from a later
 * position.
 */
#include "transferplan.h"

#include <algorithm>

namespace veclan::bench {

namespace {

constexpr std::uint8_t kLeadIn[] = {0x00, 0x00, 0x00, 0xE6};

PlannedFrame header(std::uint8_t blockCount, std::uint8_t block, int sendPos)
{
    PlannedFrame frame;
    std::copy(std::begin(kLeadIn), std::end(kLeadIn), frame.bytes.begin());
    const auto toGo = static_cast<std::uint8_t>(blockCount - block);
    frame.bytes[35] = 0x01;
    frame.bytes[36] = blockCount;
    frame.bytes[37] = toGo;
    // The sum of bytes 35 to 37, modulo 256: at block 0 of 191 it is 1 + 191 + 191 = 383, stored
    // as 127.
    frame.bytes[38] = static_cast<std::uint8_t>(blockCount + 1 + toGo);
    frame.sendPosAfter = sendPos;
    return frame;
}

PlannedFrame data(std::span<const std::uint8_t> romBuf, int n, std::uint8_t tag, int sendPos)
{
    PlannedFrame frame;
    std::copy(std::begin(kLeadIn), std::end(kLeadIn), frame.bytes.begin());
    frame.bytes[4] = static_cast<std::uint8_t>(0x80 + n);
    frame.bytes[5] = tag;
    std::uint8_t sum = static_cast<std::uint8_t>(frame.bytes[4] + tag);
    for (int i = 0; i < kFrameBytes; ++i) {
        const auto at = static_cast<std::size_t>(sendPos + i);
        // Positions past the buffer's end are sent as zeros.
        const std::uint8_t byte = at < romBuf.size() ? romBuf[at] : 0;
        frame.bytes[6 + static_cast<std::size_t>(i)] = byte;
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    frame.bytes[38] = sum;
    frame.sendPosAfter = sendPos + kFrameBytes;
    return frame;
}

} // namespace

std::vector<PlannedFrame> planTransfer(std::span<const std::uint8_t> romBuf,
                                       std::uint8_t blockCount, int sendPos)
{
    std::vector<PlannedFrame> frames;
    // Tested at the end, so even a start at the image's end yields one group.
    do {
        const auto block = static_cast<std::uint8_t>(sendPos / kBlockSize);
        frames.push_back(header(blockCount, block, sendPos));
        const std::uint8_t tag = frames.back().bytes[38];
        for (int n = 0; n < 8; ++n) {
            frames.push_back(data(romBuf, n, tag, sendPos));
            sendPos += kFrameBytes;
        }
    } while (static_cast<std::uint8_t>(sendPos / kBlockSize) < blockCount);
    return frames;
}

} // namespace veclan::bench
