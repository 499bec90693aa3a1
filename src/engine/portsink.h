#pragma once

// How the engine reaches the world: bytes out on one of the three emulated ports, and the
// status line. The engine makes one call per send (a strobe pulse is one send of two bytes, a
// data frame three sends); an implementation may throw veclan::Error from sendToPort, which
// ends the running step right there.

#include <cstdint>
#include <span>
#include <string_view>

namespace veclan {

enum class Port : std::uint8_t { P5 = 5, P6 = 6, P7 = 7 };

class PortSink {
public:
    virtual ~PortSink() = default;
    virtual void sendToPort(Port port, std::span<const std::uint8_t> bytes) = 0;
    virtual void setStatusText(std::string_view text) = 0;
};

} // namespace veclan
