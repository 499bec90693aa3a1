#pragma once

// The one record of state that the whole controller shares: what the ports are sent, the last
// byte received on each port, the readiness mask, the loaded image and the transfer counters.
// Every field starts at zero (text empty, file closed); nothing of it outlives the program.
// The fields are public on purpose: the engine, the loader and the connection handlers all
// read and write them directly, in the order their steps fix. ReadyMask alone is written only
// by the engine (Engine::SetReadyBits, Engine::ClearReadyBits), the keeper of the readiness rule.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace veclan {

inline constexpr std::size_t kRomBufSize = 49153;

// Bits of ReadyMask.
inline constexpr std::uint8_t kReadyP5 = 0x01;
inline constexpr std::uint8_t kReadyP6 = 0x02;
inline constexpr std::uint8_t kReadyP7 = 0x04;
inline constexpr std::uint8_t kReadyImage = 0x08;
inline constexpr std::uint8_t kReadyAll = 0x0F;

// The states of the transfer state machine, with the numbers they have always had: the three
// steps of the handshake, its end (13), then a header frame or a data frame being counted. After
// the last block the machine stays at DataOut.
enum class LinkState : std::uint8_t {
    WaitAck1 = 0,        // waiting for the first acknowledgement; after every initialisation
    WaitAck2 = 1,
    WaitAck3 = 2,
    HandshakeDone = 13,  // the next acknowledgement starts the block at SendPos
    HeaderOut = 3,
    DataOut = 4,
};

struct ControllerState {
    ControllerState() = default;
    ControllerState(const ControllerState &) = delete;
    ControllerState &operator=(const ControllerState &) = delete;

    // Port output values: every send of these takes the field as it stands at that moment.
    // They hold zero until the first link initialisation.
    std::uint8_t FinalP7 = 0;
    std::uint8_t FinalP5 = 0;
    std::uint8_t PulseLow = 0;
    std::uint8_t PulseHigh = 0;
    std::uint8_t InitP5 = 0;
    std::uint8_t P6Out = 0;
    std::uint8_t InitP7 = 0;
    std::array<std::uint8_t, 2> InitPair{};

    // Input latches: the last byte received on each port.
    std::uint8_t InP5 = 0;
    std::uint8_t InP6 = 0;
    std::uint8_t InP7 = 0;

    // Bit 0..2: P5, P6, P7 have a client; bit 3: an image is loaded.
    std::uint8_t ReadyMask = 0;

    // The image.
    std::string RomName;          // UTF-8 path of the chosen file
    std::int32_t RomSize = 0;
    int RomFile = -1;             // descriptor while a load reads the file, -1 when closed
    std::array<std::uint8_t, kRomBufSize> RomBuf{};

    // Transfer counters.
    // Qualified: the field takes the name of its type.
    veclan::LinkState LinkState = veclan::LinkState::WaitAck1;
    std::uint8_t CurBlock = 0;
    std::uint8_t BlockCount = 0;
    std::uint8_t BlockTag = 0;
    std::uint8_t AckCount = 0;
    std::int32_t SendPos = 0;     // always a multiple of 32
    std::uint8_t SubBlock = 0;    // 0..7, 8 once a block's data frames are all out
};

} // namespace veclan
