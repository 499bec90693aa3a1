#pragma once

// The LAN load engine: strobe pulses and frames on the wire, the link initialisation and the
// transfer state machine. It owns nothing: the shared state and the sink are handed in by the
// controller. Every operation makes its sends and state changes in a fixed order, because a
// send that throws ends the operation there and leaves exactly the changes made before it.

#include "engine/controllerstate.h"
#include "engine/portsink.h"
#include "engine/wire.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace veclan {

using wire::kBlockSize;
using wire::kFrameBytes;   // image bytes in a data frame
using wire::kFrameSize;
using wire::kPulsesPerFrame;

class Engine {
public:
    Engine(ControllerState &state, PortSink &sink) : s_(state), sink_(sink) {}

    ControllerState &state() { return s_; }

    void SendToPort(Port port, std::span<const std::uint8_t> bytes) { sink_.sendToPort(port, bytes); }
    void SendToPort(Port port, std::uint8_t byte) { sink_.sendToPort(port, {&byte, 1}); }
    // The same sends, where more of the step follow before its next state change.
    void JoinToPort(Port port, std::span<const std::uint8_t> bytes) { sink_.joinToPort(port, bytes); }
    void JoinToPort(Port port, std::uint8_t byte) { sink_.joinToPort(port, {&byte, 1}); }

    // One strobe pulse on P5: PulseLow, PulseHigh in one send.
    void sendStrobePulse();
    // The header frame of block CurBlock on P6, then its 39 pulses.
    void SendZ();
    // Data frame n of the current block on P6 in three sends, its 39 pulses, then SendPos += 32.
    void Send32(std::uint8_t n);
    // Sets the ports to their starting values and puts the state machine back to its first state.
    void InitLVS();
    // One step of the transfer state machine; only a call with P5 while InP5 is 0 moves it.
    void Read_PU(Port port);
    // The bytes received on P5 in one go, in order: each is latched in InP5 and stepped by
    // Read_PU, as one input event each. Acknowledgements that only count go in one step.
    // `taken` counts the bytes whose event has begun, so that a step that throws tells where
    // the run stopped: the failing byte is taken, the rest are not.
    void readP5(std::span<const std::uint8_t> bytes, std::size_t &taken);

    // The engine is the one keeper of ReadyMask. SetReadyBits sets bits and applies the
    // readiness rule right after: when the mask is then complete, it initialises the link.
    // ClearReadyBits clears bits and nothing else: a transfer under way goes on.
    void SetReadyBits(std::uint8_t bits);
    void ClearReadyBits(std::uint8_t bits);

    void setStatusText(std::string_view text) { sink_.setStatusText(text); }

    // Acknowledgements seen since the program started, for progress displays.
    std::uint64_t acknowledgements() const { return acknowledgements_; }

private:
    // The 39 strobe pulses that follow every frame, each a send of its own.
    void sendFramePulses();
    bool counting() const { return s_.LinkState == LinkState::HeaderOut || s_.LinkState == LinkState::DataOut; }
    // Out of line, so that Read_PU's counting path needs no stack frame of its own.
    [[gnu::noinline]] void onAcknowledge();
    void countDataFrameAck();

    ControllerState &s_;
    PortSink &sink_;
    std::uint64_t acknowledgements_ = 0;
};

inline void Engine::Read_PU(Port port)
{
    if (port != Port::P5 || s_.InP5 != 0)
        return;
    ++acknowledgements_;
    // All but a few acknowledgements only count towards the 39 of a frame: that path makes no
    // call. The 39th, and every other state, take the full step, which does its own counting.
    if (counting() && s_.AckCount != kPulsesPerFrame - 1) {
        ++s_.AckCount;
        return;
    }
    onAcknowledge();
}

} // namespace veclan
