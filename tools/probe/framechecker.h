#pragma once

// Follows the frames on P6 byte by byte, in the order in which the strobes hand them over, and
// knows from the frames so far what each next byte must be: a header frame for the block at the
// controller's position, then its eight data frames, block after block until the image has
// gone. The position it keeps is the controller's SendPos as the frames show it: it grows by 32
// with every complete data frame. A link initialisation in the middle of a transfer makes the
// controller go on from that position with a header for its block, which resume() expects.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veclan::probe {

class FrameChecker {
public:
    static constexpr int kFrameSize = 39;
    static constexpr int kBlockSize = 256;
    static constexpr int kDataBytes = 32;

    // Takes the next frame byte. Returns what is wrong with it, or nothing.
    std::optional<std::string> take(std::uint8_t byte);

    // After a link initialisation: the next frame is a header for block trunc(SendPos / 256).
    // Only between frames.
    void resume();
    // Before the first frame: the controller's position is offset, not 0.
    void startAt(int offset) { sendPos_ = offset; }

    bool betweenFrames() const { return offset_ == 0; }
    // The last block's eight data frames are complete.
    bool done() const { return done_; }
    // "frame 3 (data frame 2 of block 0)" for the frame being received or next to come.
    std::string frameName() const;

    int frames() const { return frames_; }
    int headers() const { return headers_; }
    int sendPos() const { return sendPos_; }
    bool blockCountKnown() const { return blockCountKnown_; }
    std::uint8_t blockCount() const { return blockCount_; }
    // Blocks of the load: BlockCount, or 1 for BlockCount 0 (one block goes out even then).
    int blocks() const;
    // The image as received: blocks() × 256 bytes from offset 0.
    std::vector<std::uint8_t> image() const;

private:
    std::optional<std::string> checkLeadIn(std::uint8_t byte) const;
    std::optional<std::string> checkHeader(std::uint8_t byte);
    std::optional<std::string> checkData(std::uint8_t byte);
    std::string fault(const char *field, unsigned expected, unsigned got,
                      const std::string &note = {}) const;
    void endFrame();
    std::uint8_t expectedBlock() const;

    int frames_ = 0;        // complete frames
    int headers_ = 0;       // complete header frames
    int offset_ = 0;        // within the frame being received
    int dataIndex_ = -1;    // -1: a header frame is due, else the data frame's index
    std::uint8_t sum_ = 0;  // of bytes 4 to 37 so far
    std::uint8_t block_ = 0; // block of the last header
    std::uint8_t tag_ = 0;  // tag of the last header
    std::uint8_t blockCount_ = 0;
    bool blockCountKnown_ = false;
    int sendPos_ = 0;
    bool done_ = false;
    std::vector<std::uint8_t> received_; // image bytes by their offset
};

} // namespace veclan::probe
