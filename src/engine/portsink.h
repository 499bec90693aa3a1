#pragma once

// How the engine reaches the world: bytes out on one of the three emulated ports, the status
// line, and what happened to the transfer, for front ends that follow it. The engine makes one
// call per send (a strobe pulse is one send of two bytes, a data frame three sends); an
// implementation may throw veclan::Error from sendToPort, which ends the running step right
// there. The two transfer events never throw.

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

    // A frame of block `block` (counted from 0) of an image of `blocks` blocks is out with its
    // pulses, after `acknowledgements` acknowledgements since the program started.
    virtual void reportFrameSent(int block, int blocks, std::uint64_t acknowledgements) noexcept = 0;
    // The end test found every block sent. It repeats while the machine goes on acknowledging.
    virtual void reportTransferFinished() noexcept = 0;
};

} // namespace veclan
