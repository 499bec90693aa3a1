#include "probe/framechecker.h"

#include "probe/translate.h"

#include <algorithm>
#include <cstdio>

namespace veclan::probe {

namespace {

constexpr std::uint8_t kLeadIn[] = {0x00, 0x00, 0x00, 0xE6};
constexpr int kBodyEnd = 38;         // checksum offset; the body is bytes 4 to 37
constexpr int kHeaderMark = 35;
constexpr int kHeaderBlockCount = 36;
constexpr int kHeaderToGo = 37;
constexpr int kDataIndex = 4;
constexpr int kDataTag = 5;
constexpr int kDataFirst = 6;
constexpr std::uint8_t kDataKind = 0x80;

std::string hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

} // namespace

// The cast keeps the low 8 bits: position 320 gives block 1, position 65536 gives block 0 again.
std::uint8_t FrameChecker::expectedBlock() const
{
    return static_cast<std::uint8_t>(sendPos_ / kBlockSize);
}

int FrameChecker::blocks() const
{
    return blockCount_ == 0 ? 1 : blockCount_;
}

std::string FrameChecker::frameName() const
{
    if (dataIndex_ < 0)
        return arg(tr("frame %1 (header of block %2)"), {std::to_string(frames_), std::to_string(expectedBlock())});
    return arg(tr("frame %1 (data frame %2 of block %3)"),
               {std::to_string(frames_), std::to_string(dataIndex_), std::to_string(block_)});
}

std::string FrameChecker::fault(const char *field, unsigned expected, unsigned got,
                                const std::string &note) const
{
    std::string text = arg(tr("%1, offset %2 (%3): expected %4, got %5"),
                           {frameName(), std::to_string(offset_), tr(field), hex(expected), hex(got)});
    if (!note.empty())
        text += arg(tr(" (%1)"), {note});
    return text;
}

std::optional<std::string> FrameChecker::checkLeadIn(std::uint8_t byte) const
{
    if (byte != kLeadIn[offset_])
        return fault(N_("lead-in"), kLeadIn[offset_], byte);
    return std::nullopt;
}

std::optional<std::string> FrameChecker::checkHeader(std::uint8_t byte)
{
    if (offset_ < kHeaderMark) {
        if (byte == 0)
            return std::nullopt;
        if (offset_ == kDataIndex && (byte & 0xF8) == kDataKind)
            return fault(N_("kind"), 0x00, byte, tr("a data frame where a header frame is due"));
        return fault(N_("header fill"), 0x00, byte);
    }
    if (offset_ == kHeaderMark) {
        if (byte != 0x01)
            return fault(N_("header mark"), 0x01, byte);
        return std::nullopt;
    }
    if (offset_ == kHeaderBlockCount) {
        if (blockCountKnown_ && byte != blockCount_)
            return fault("BlockCount", blockCount_, byte, tr("it changed within the load"));
        blockCount_ = byte;
        blockCountKnown_ = true;
        return std::nullopt;
    }
    const std::uint8_t block = expectedBlock();
    if (offset_ == kHeaderToGo) {
        const auto toGo = static_cast<std::uint8_t>(blockCount_ - block);
        if (byte != toGo)
            return fault(N_("blocks to go"), toGo, byte,
                         arg(tr("block %1 is due, this is block %2"),
                             {std::to_string(block), std::to_string(static_cast<std::uint8_t>(blockCount_ - byte))}));
        return std::nullopt;
    }
    // Byte 38 is both the tag, (2 × BlockCount + 1 − block) mod 256, and the checksum of bytes
    // 4 to 37: with the body as checked above, 0x01 + BlockCount + blocks to go is the same value.
    if (byte != sum_)
        return fault(N_("tag and checksum"), sum_, byte);
    block_ = block;
    tag_ = byte;
    return std::nullopt;
}

std::optional<std::string> FrameChecker::checkData(std::uint8_t byte)
{
    if (offset_ == kDataIndex) {
        const auto kind = static_cast<std::uint8_t>(kDataKind + dataIndex_);
        if (byte != kind)
            return fault(byte == 0 ? N_("kind") : N_("index"), kind, byte,
                         byte == 0 ? tr("a header frame where a data frame is due") : "");
        return std::nullopt;
    }
    if (offset_ == kDataTag) {
        if (byte != tag_)
            return fault(N_("tag"), tag_, byte);
        return std::nullopt;
    }
    if (offset_ < kBodyEnd) {
        const auto at = static_cast<std::size_t>(sendPos_ + offset_ - kDataFirst);
        if (received_.size() <= at)
            received_.resize(at + 1);
        received_[at] = byte;
        return std::nullopt;
    }
    if (byte != sum_)
        return fault(N_("checksum"), sum_, byte);
    return std::nullopt;
}

std::optional<std::string> FrameChecker::take(std::uint8_t byte)
{
    if (done_)
        return arg(tr("%1: a frame after the end of the transfer"), {frameName()});
    std::optional<std::string> problem;
    if (offset_ < 4)
        problem = checkLeadIn(byte);
    else
        problem = dataIndex_ < 0 ? checkHeader(byte) : checkData(byte);
    if (problem)
        return problem;
    if (offset_ >= 4 && offset_ < kBodyEnd)
        sum_ = static_cast<std::uint8_t>(sum_ + byte);
    if (++offset_ == kFrameSize)
        endFrame();
    return std::nullopt;
}

void FrameChecker::endFrame()
{
    offset_ = 0;
    sum_ = 0;
    ++frames_;
    if (dataIndex_ < 0) {
        ++headers_;
        dataIndex_ = 0;
        return;
    }
    sendPos_ += kDataBytes;
    if (++dataIndex_ < 8)
        return;
    // The controller's end test after a block's eighth data frame: another block follows while
    // trunc(SendPos / 256), as an 8-bit value, is below BlockCount.
    dataIndex_ = -1;
    // With BlockCount 2, position 256 gives 1 and goes on, 512 gives 2 and ends. BlockCount 0 ends
    // after one block, as 1 >= 0.
    done_ = expectedBlock() >= blockCount_;
}

// Position, block count and image bytes survive. offset_ and sum_ are not reset, which is why a
// frame must not be under way.
void FrameChecker::resume()
{
    dataIndex_ = -1;
    done_ = false;
}

std::vector<std::uint8_t> FrameChecker::image() const
{
    // After resume() a block may start off a multiple of 256: going on from 320 with BlockCount 2
    // ends at 576, and the copy stops at 512.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(blocks()) * kBlockSize, 0);
    std::copy_n(received_.begin(), std::min(received_.size(), bytes.size()), bytes.begin());
    return bytes;
}

} // namespace veclan::probe
