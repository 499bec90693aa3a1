#pragma once

// The wire between the controller and the machine's loader, as the engine sends it and the
// trace reads it back: the values on P5 and P6, and the layout of the 39-byte frames on P6.
// Plain C++, shared so that the two cannot drift apart. The probe's checks and the tests' frame
// builder keep values of their own on purpose, so that a wrong value here is still caught.

#include <array>
#include <cstddef>
#include <cstdint>

namespace veclan::wire {

// ---- P5: the link initialisation and the strobes
inline constexpr std::uint8_t kInitP5 = 0x5F;                             // its first byte
inline constexpr std::array<std::uint8_t, 2> kInitPair = {0x57, 0x5F};    // three times, then its first once
inline constexpr std::uint8_t kFinalP5 = 0x4F;                            // its last byte
inline constexpr int kInitP5Bytes = 9;
inline constexpr std::uint8_t kPulseLow = 0x60;
inline constexpr std::uint8_t kPulseHigh = 0x70;

// ---- P6: the initialisation's byte, then the handshake's after the first acknowledgement
inline constexpr std::uint8_t kInitP6 = 0x00;
inline constexpr std::uint8_t kHandshakeP6 = 0x55;
// Strobes of the handshake, each answered by one acknowledgement, before the first frame.
inline constexpr int kHandshakeStrobes = 3;

// ---- Frames on P6, each followed by its strobes on P5
inline constexpr std::size_t kFrameSize = 39;
inline constexpr int kPulsesPerFrame = 39;
inline constexpr std::array<std::uint8_t, 4> kLeadIn = {0x00, 0x00, 0x00, 0xE6};
inline constexpr int kKindAt = 4;
inline constexpr std::uint8_t kHeaderKind = 0x00;
inline constexpr std::uint8_t kDataKind = 0x80;     // plus the data frame's index in its block
inline constexpr int kDataFramesPerBlock = 8;

// A header frame: zeros from the kind to its mark, then the block count, the blocks still to
// go and the block's tag, which is also the sum of bytes 4..37.
inline constexpr int kHeaderMarkAt = 35;
inline constexpr std::uint8_t kHeaderMark = 0x01;
inline constexpr int kBlockCountAt = 36;
inline constexpr int kBlocksToGoAt = 37;
inline constexpr int kHeaderTagAt = 38;

// A data frame: the block's tag, 32 image bytes, and the sum of bytes 4..37.
inline constexpr int kDataTagAt = 5;
inline constexpr int kImageAt = 6;
inline constexpr int kFrameBytes = 32;
inline constexpr int kChecksumAt = 38;
// The checksum covers the kind, the tag and the image (or the header's bytes up to its tag).
inline constexpr int kChecksumFrom = kKindAt;

inline constexpr int kBlockSize = 256;

static_assert(kImageAt + kFrameBytes == kChecksumAt && kChecksumAt + 1 == static_cast<int>(kFrameSize));
static_assert(kHeaderTagAt + 1 == static_cast<int>(kFrameSize));
static_assert(kFrameBytes * kDataFramesPerBlock == kBlockSize);

} // namespace veclan::wire
