#pragma once

// How large a ROM image may be.

#include <cstdint>

namespace veclan {

// The smallest refused image: 191 blocks of 256 bytes. Every accepted image leaves room in
// RomBuf for the whole of its last block.
inline constexpr std::int64_t kRomSizeRefused = 48896;

} // namespace veclan
