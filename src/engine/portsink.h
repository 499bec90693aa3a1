#pragma once

// How the engine reaches the world: bytes out on one of the three emulated ports, the status
// line, and what happened to the transfer, for front ends that follow it. The engine makes one
// call per send (a strobe pulse is one send of two bytes, a data frame three sends); an
// implementation may throw veclan::Error from any send, which ends the running step right
// there. The two transfer events never throw.
//
// A send reaches the system before the call returns, so that the engine's next state change
// comes after it, as its steps fix. Where more sends of the same step follow before any state
// changes (the three sends of a data frame, a frame's 39 pulses, the initialisation's rows
// between its state changes), the engine says so, and an implementation may hold those bytes
// back until the step's next plain send, which hands them to the system ahead of its own.

#include <cstdint>
#include <span>
#include <string_view>

namespace veclan {

enum class Port : std::uint8_t { P5 = 5, P6 = 6, P7 = 7 };

class PortSink {
public:
    virtual ~PortSink() = default;
    // One send, handed to the system now, behind any joined bytes still held back.
    virtual void sendToPort(Port port, std::span<const std::uint8_t> bytes) = 0;
    // One send that may wait for the next plain send or repeat of the step.
    virtual void joinToPort(Port port, std::span<const std::uint8_t> bytes) { sendToPort(port, bytes); }
    // `times` sends of the same bytes in a row (a frame's strobe pulses), all handed to the
    // system when the call returns.
    virtual void sendRepeated(Port port, std::span<const std::uint8_t> bytes, int times)
    {
        for (int i = 0; i < times; ++i)
            sendToPort(port, bytes);
    }
    virtual void setStatusText(std::string_view text) = 0;

    // A frame of block `block` (counted from 0) of an image of `blocks` blocks is out with its
    // pulses, after `acknowledgements` acknowledgements since the program started.
    virtual void reportFrameSent(int block, int blocks, std::uint64_t acknowledgements) noexcept = 0;
    // The end test found every block sent. It repeats while the machine goes on acknowledging.
    virtual void reportTransferFinished() noexcept = 0;
};

} // namespace veclan
