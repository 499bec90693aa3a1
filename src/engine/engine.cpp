#include "engine/engine.h"

#include "engine/messages.h"

#include <algorithm>
#include <array>

namespace veclan {

using namespace wire;

namespace {

std::uint8_t sum(std::span<const std::uint8_t> bytes)
{
    unsigned total = 0;
    for (std::uint8_t b : bytes)
        total += b;
    return static_cast<std::uint8_t>(total);
}

// (BlockCount + 1 + blocks still to go) mod 256: byte 38 of a header frame.
std::uint8_t blockTag(std::uint8_t blockCount, std::uint8_t curBlock)
{
    return static_cast<std::uint8_t>(blockCount + 1 + static_cast<std::uint8_t>(blockCount - curBlock));
}

} // namespace

void Engine::sendStrobePulse()
{
    const std::uint8_t pulse[2] = {s_.PulseLow, s_.PulseHigh};
    sink_.sendToPort(Port::P5, pulse);
}

void Engine::sendFramePulses()
{
    // 39 sends of two bytes, which the sink may hand to the system together. Nothing changes
    // PulseLow or PulseHigh between the pulses, so one pair serves them all.
    const std::uint8_t pulse[2] = {s_.PulseLow, s_.PulseHigh};
    sink_.sendRepeated(Port::P5, pulse, kPulsesPerFrame);
}

void Engine::SendZ()
{
    s_.BlockTag = blockTag(s_.BlockCount, s_.CurBlock);

    std::array<std::uint8_t, kFrameSize> frame{};
    std::copy(kLeadIn.begin(), kLeadIn.end(), frame.begin());
    frame[kKindAt] = kHeaderKind;
    frame[kHeaderMarkAt] = kHeaderMark;
    frame[kBlockCountAt] = s_.BlockCount;
    frame[kBlocksToGoAt] = static_cast<std::uint8_t>(s_.BlockCount - s_.CurBlock);
    frame[kHeaderTagAt] = s_.BlockTag;   // equals the sum of bytes 4..37, bytes 4..34 being zero
    JoinToPort(Port::P6, frame);
    sendFramePulses();
    sink_.reportFrameSent(s_.CurBlock, s_.BlockCount, acknowledgements_);
}

void Engine::Send32(std::uint8_t n)
{
    // The lead-in, the kind and the tag: the bytes before the image.
    const std::uint8_t head[kImageAt] = {kLeadIn[0], kLeadIn[1], kLeadIn[2], kLeadIn[3],
                                         static_cast<std::uint8_t>(kDataKind + n), s_.BlockTag};

    // A frame that would reach past the buffer (only after repeated initialisations once a
    // transfer has ended) carries zeros for the missing bytes; nothing is read outside RomBuf.
    std::span<const std::uint8_t> image;
    std::array<std::uint8_t, kFrameBytes> tail{};
    const auto pos = static_cast<std::size_t>(s_.SendPos);
    if (s_.SendPos >= 0 && pos + kFrameBytes <= kRomBufSize) {
        image = std::span<const std::uint8_t>(s_.RomBuf.data() + pos, kFrameBytes);
    } else {
        if (s_.SendPos >= 0 && pos < kRomBufSize)
            std::copy(s_.RomBuf.begin() + static_cast<std::ptrdiff_t>(pos), s_.RomBuf.end(), tail.begin());
        image = tail;
    }
    const std::uint8_t checksum = static_cast<std::uint8_t>(head[kKindAt] + head[kDataTagAt] + sum(image));

    // The frame may wait for its pulses, which hand it over first: SendPos moves only after
    // all of it has reached the system.
    JoinToPort(Port::P6, head);
    JoinToPort(Port::P6, image);
    JoinToPort(Port::P6, checksum);
    sendFramePulses();
    // Unsigned arithmetic: a position that keeps growing through endless re-initialisations
    // wraps instead of overflowing.
    s_.SendPos = static_cast<std::int32_t>(static_cast<std::uint32_t>(s_.SendPos) + kFrameBytes);
    sink_.reportFrameSent(s_.CurBlock, s_.BlockCount, acknowledgements_);
}

void Engine::InitLVS()
{
    // All values first: a failing send below leaves them initialised.
    s_.InitP5 = kInitP5;
    s_.P6Out = kInitP6;
    s_.InitP7 = 0x00;
    s_.InitPair = kInitPair;
    s_.FinalP7 = 0x00;
    s_.FinalP5 = kFinalP5;
    s_.PulseLow = kPulseLow;
    s_.PulseHigh = kPulseHigh;

    // Rows 1 to 3 reach the system before LinkState moves, and the last row before the caller
    // goes on with its own steps.
    JoinToPort(Port::P5, s_.InitP5);
    JoinToPort(Port::P6, s_.P6Out);
    SendToPort(Port::P7, s_.InitP7);
    s_.LinkState = LinkState::WaitAck1;
    for (int i = 0; i < 3; ++i)
        JoinToPort(Port::P5, s_.InitPair);
    JoinToPort(Port::P5, s_.InitPair[0]);
    JoinToPort(Port::P7, s_.FinalP7);
    SendToPort(Port::P5, s_.FinalP5);
}

void Engine::SetReadyBits(std::uint8_t bits)
{
    s_.ReadyMask = static_cast<std::uint8_t>(s_.ReadyMask | bits);
    if (s_.ReadyMask == kReadyAll)
        InitLVS();
}

void Engine::ClearReadyBits(std::uint8_t bits)
{
    s_.ReadyMask = static_cast<std::uint8_t>(s_.ReadyMask & (kReadyAll & ~bits));
}

void Engine::readP5(std::span<const std::uint8_t> bytes, std::size_t &taken)
{
    const std::uint8_t *p = bytes.data();
    const std::uint8_t *const end = p + bytes.size();
    while (p != end) {
        // A run of zeros that only counts: as many as the frame needs but its 39th, at once.
        // Each would have left 0 in the latch and added one to the counts.
        if (*p == 0 && counting() && s_.AckCount < kPulsesPerFrame - 1) {
            const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(end - p),
                                                           static_cast<std::size_t>(kPulsesPerFrame - 1 - s_.AckCount));
            std::size_t zeros = 1;
            while (zeros < room && p[zeros] == 0)
                ++zeros;
            s_.InP5 = 0;
            s_.AckCount = static_cast<std::uint8_t>(s_.AckCount + zeros);
            acknowledgements_ += zeros;
            p += zeros;
            taken += zeros;
            continue;
        }
        s_.InP5 = *p++;
        ++taken;
        Read_PU(Port::P5);
    }
}

void Engine::onAcknowledge()
{
    switch (s_.LinkState) {
    case LinkState::WaitAck1:
        SendToPort(Port::P5, s_.PulseHigh);
        s_.P6Out = kHandshakeP6;
        JoinToPort(Port::P6, s_.P6Out);
        sendStrobePulse();
        s_.LinkState = LinkState::WaitAck2;
        break;
    case LinkState::WaitAck2:
        sendStrobePulse();
        s_.LinkState = LinkState::WaitAck3;
        break;
    case LinkState::WaitAck3:
        sendStrobePulse();
        s_.LinkState = LinkState::HandshakeDone;
        break;
    case LinkState::HandshakeDone:
        s_.LinkState = LinkState::HeaderOut;
        s_.AckCount = 0;
        s_.CurBlock = static_cast<std::uint8_t>(s_.SendPos / kBlockSize);
        SendZ();
        break;
    case LinkState::HeaderOut:
        if (++s_.AckCount != kPulsesPerFrame)
            return;
        s_.LinkState = LinkState::DataOut;
        s_.AckCount = 0;
        s_.SubBlock = 0;
        Send32(0);
        s_.SubBlock = 1;
        break;
    case LinkState::DataOut:
        if (++s_.AckCount != kPulsesPerFrame)
            return;
        countDataFrameAck();
        break;
    default:
        break;
    }
}

void Engine::countDataFrameAck()
{
    if (s_.SubBlock < kDataFramesPerBlock) {
        Send32(s_.SubBlock);
        ++s_.SubBlock;
        s_.AckCount = 0;
        return;
    }
    s_.CurBlock = static_cast<std::uint8_t>(s_.SendPos / kBlockSize);
    if (s_.CurBlock < s_.BlockCount) {
        s_.LinkState = LinkState::HeaderOut;
        s_.AckCount = 0;
        SendZ();
        return;
    }
    // The whole image is out; the machine stays here and AckCount runs on, so every 256th
    // acknowledgement repeats this test and the message.
    sink_.setStatusText(msg::kFileSent);
    sink_.reportTransferFinished();
}

} // namespace veclan
