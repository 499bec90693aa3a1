#pragma once

// The TCP ports of P5, P6 and P7 that the servers and their edits start with.

#include <array>
#include <cstdint>

namespace veclan {

inline constexpr std::array<std::int32_t, 3> kDefaultPorts{30360, 30361, 30362};

} // namespace veclan
