#pragma once

// The frames a correct controller puts on P6, written out from the frame layout rather than
// taken from the engine: 39 bytes each, a lead-in of 00 00 00 E6, then for a header frame 31
// zeros, 01, the block count, the blocks still to go and the tag (1 + both, modulo 256); for a
// data frame 80 + its index, the tag, 32 bytes of the image and their checksum.

#include <cstdint>
#include <vector>

namespace veclan::test {

using Bytes = std::vector<std::uint8_t>;

// The tag is given, so that a test can spell out the one it expects; blockTag() works it out.
Bytes headerFrame(std::uint8_t blockCount, std::uint8_t remaining, std::uint8_t tag);
// The sum of the index byte, the tag and the 32 image bytes, modulo 256.
std::uint8_t dataChecksum(std::uint8_t n, std::uint8_t tag, const Bytes &image32);
Bytes dataFrame(std::uint8_t n, std::uint8_t tag, const Bytes &image32);

// The tag of a block: the last byte of its header frame, carried by its data frames.
std::uint8_t blockTag(std::uint8_t blockCount, std::uint8_t remaining);

// A transfer from sendPos on: the header frame of block sendPos / 256, then eight data frames
// of the 32 bytes at sendPos onwards, for as long as blocks remain (at least one block).
// romBuf must hold every byte the frames carry.
std::vector<Bytes> transferFrames(const Bytes &romBuf, std::uint8_t blockCount, int sendPos = 0);

// The frames one after another, as they arrive on P6.
Bytes joined(const std::vector<Bytes> &frames);

} // namespace veclan::test
