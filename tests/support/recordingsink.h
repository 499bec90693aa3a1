#pragma once

// A PortSink that records every send as it was made (one entry per call), every status text
// and every transfer event, and can be told to fail the n-th send from now with a given message.

#include "engine/error.h"
#include "engine/portsink.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veclan::test {

struct Send {
    Port port;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Send &) const = default;
};

struct FrameEvent {
    int block;
    int blocks;
    std::uint64_t acknowledgements;
    bool operator==(const FrameEvent &) const = default;
};

class RecordingSink : public PortSink {
public:
    void sendToPort(Port port, std::span<const std::uint8_t> bytes) override;
    void setStatusText(std::string_view text) override { statusTexts.emplace_back(text); }
    void reportFrameSent(int block, int blocks, std::uint64_t acknowledgements) noexcept override
    {
        frames.push_back({block, blocks, acknowledgements});
    }
    void reportTransferFinished() noexcept override { ++finished; }

    // The send that comes `index` sends from now (0: the next one) throws Error(message)
    // instead of being recorded.
    void failSend(int index, std::string message = "List index out of bounds (0)");
    // Every send to `port` throws, until cleared.
    void failPort(std::optional<Port> port, std::string message = "List index out of bounds (0)");

    // All bytes sent to one port, concatenated.
    std::vector<std::uint8_t> stream(Port port) const;
    void clear() { sends.clear(); statusTexts.clear(); frames.clear(); finished = 0; }

    std::vector<Send> sends;
    std::vector<std::string> statusTexts;
    std::vector<FrameEvent> frames;
    int finished = 0;

private:
    int failCountdown_ = -1;
    std::string failMessage_;
    std::optional<Port> failPort_;
    std::string failPortMessage_;
};

} // namespace veclan::test
