#pragma once

// The frames of a LAN load, worked out before the first acknowledgement comes, so that the
// baseline spends nothing but system calls on the wire.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace veclan::bench {

inline constexpr std::size_t kFrameSize = 39;
inline constexpr std::size_t kRomBufSize = 49153;
inline constexpr int kBlockSize = 256;
inline constexpr int kFrameBytes = 32;
inline constexpr std::size_t kMaxImage = 48895;

struct PlannedFrame {
    std::array<std::uint8_t, kFrameSize> bytes{};
    int sendPosAfter = 0; // the controller's SendPos once this frame has gone out
};

// What a controller at position sendPos sends from its next header on: a header frame for
// block trunc(sendPos / 256), eight data frames from sendPos, and so again while
// trunc(sendPos / 256) is below blockCount. romBuf is the whole buffer, kRomBufSize bytes.
std::vector<PlannedFrame> planTransfer(std::span<const std::uint8_t> romBuf,
                                       std::uint8_t blockCount, int sendPos);

} // namespace veclan::bench
