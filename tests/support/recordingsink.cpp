/*
 * Stores each send with its port and a copy of its bytes, unless a planned failure throws first. A
 * refused send leaves no record.
 */
#include "support/recordingsink.h"

namespace veclan::test {

void RecordingSink::sendToPort(Port port, std::span<const std::uint8_t> bytes)
{
    // Counts down the sends still to pass: with index 2, two go by and the third throws. It then
    // drops to -1, which disarms it, so the failure happens once.
    if (failCountdown_ == 0) {
        failCountdown_ = -1;
        throw Error(failMessage_);
    }
    if (failCountdown_ > 0)
        --failCountdown_;
    // Unlike the countdown, this holds for every send to the port until it is set anew or cleared
    // with an empty value.
    if (failPort_ && *failPort_ == port)
        throw Error(failPortMessage_);
    sends.push_back({port, {bytes.begin(), bytes.end()}});
}

void RecordingSink::failSend(int index, std::string message)
{
    failCountdown_ = index;
    failMessage_ = std::move(message);
}

void RecordingSink::failPort(std::optional<Port> port, std::string message)
{
    failPort_ = port;
    failPortMessage_ = std::move(message);
}

std::vector<std::uint8_t> RecordingSink::stream(Port port) const
{
    std::vector<std::uint8_t> out;
    for (const Send &s : sends)
        if (s.port == port)
            out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    return out;
}

} // namespace veclan::test
