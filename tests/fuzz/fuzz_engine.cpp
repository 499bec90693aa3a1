// Fuzzes the engine and the loader together with a model of the three port servers: every
// input is a sequence of events (connect, disconnect, a byte on a port, a load of some size, a
// failing send, Start, Stop, a run of acknowledgements) applied to one ControllerState. After
// each event the state must be one the controller can be in, and every frame that went out on
// P6 must carry its checksum.

#include "engine/engine.h"
#include "engine/error.h"
#include "rom/fileops.h"
#include "rom/romloader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace veclan;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The servers as the engine sees them: a port with no listed client refuses the send, and one
// chosen send fails as a broken connection would, taking its client away.
class ServerModel : public PortSink {
public:
    explicit ServerModel(ControllerState &state) : state_(state) {}

    std::array<bool, 3> listed{};
    bool failNext = false;
    // The engine that sends here, which clears the port's bit on a disconnect.
    Engine *engine = nullptr;

    void sendToPort(Port port, std::span<const std::uint8_t> bytes) override
    {
        const auto index = static_cast<std::size_t>(static_cast<int>(port) - 5);
        if (!listed[index]) {
            frame_.clear();
            throw Error("List index out of bounds (0)");
        }
        if (failNext) {
            // The broken connection's disconnect event runs inside the send.
            failNext = false;
            listed[index] = false;
            engine->ClearReadyBits(static_cast<std::uint8_t>(1u << index));
            frame_.clear();
            throw Error("Windows socket error: Broken pipe (32), on API 'send'");
        }
        checkInsideBuffer(bytes);
        if (port == Port::P6)
            collectFrame(bytes);
    }
    void setStatusText(std::string_view) override {}
    void reportFrameSent(int, int, std::uint64_t) noexcept override {}
    void reportTransferFinished() noexcept override {}

private:
    // The image bytes of a data frame, when they come from the state, lie inside RomBuf.
    void checkInsideBuffer(std::span<const std::uint8_t> bytes) const
    {
        const auto *first = reinterpret_cast<const std::uint8_t *>(&state_);
        const auto *last = first + sizeof state_;
        if (bytes.size() != kFrameBytes || bytes.data() < first || bytes.data() >= last)
            return;
        const std::uint8_t *buf = state_.RomBuf.data();
        check(bytes.data() >= buf && bytes.data() + bytes.size() <= buf + state_.RomBuf.size(),
              "a send reads outside RomBuf");
    }

    // Header frames go out in one send of 39, data frames as 6 + 32 + 1.
    void collectFrame(std::span<const std::uint8_t> bytes)
    {
        const bool leadIn = bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0xE6;
        if (leadIn)
            frame_.assign(bytes.begin(), bytes.end());
        else if (!frame_.empty())
            frame_.insert(frame_.end(), bytes.begin(), bytes.end());
        if (frame_.size() < kFrameSize)
            return;
        check(frame_.size() == kFrameSize, "a frame is 39 bytes");
        unsigned sum = 0;
        for (std::size_t i = 4; i < 38; ++i)
            sum += frame_[i];
        check(static_cast<std::uint8_t>(sum) == frame_[38], "byte 38 is the sum of bytes 4 to 37");
        frame_.clear();
    }

    ControllerState &state_;
    std::vector<std::uint8_t> frame_;
};

// An image of any size, made of a pattern, with no file system behind it.
class MemoryFile : public FileOps {
public:
    std::int64_t length = 0;
    std::uint8_t seed = 0;

    bool isExistingFile(const std::string &) override { return true; }
    int open(const std::string &) override { return 3; }
    std::int64_t size(int) override { return length; }
    std::size_t read(int, std::span<std::uint8_t> buffer) override
    {
        for (std::size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<std::uint8_t>(seed + position_ + i);
        position_ += buffer.size();
        return buffer.size();
    }
    void close(int) override { position_ = 0; }

private:
    std::size_t position_ = 0;
};

void checkState(const ControllerState &s)
{
    check(s.SendPos % 32 == 0, "SendPos is a multiple of 32");
    const auto l = static_cast<std::uint8_t>(s.LinkState);
    check(l == 0 || l == 1 || l == 2 || l == 13 || l == 3 || l == 4, "LinkState is 0, 1, 2, 13, 3 or 4");
    check(s.SubBlock <= 8, "SubBlock is at most 8");
    check((s.ReadyMask & 0xF0) == 0, "ReadyMask uses bits 0 to 3 only");
    check(s.RomFile == -1, "the image file is closed between events");
    check(s.BlockCount <= 191, "BlockCount is at most 191");
}

// False when the step ended with an error, as at the edge of a handler.
template <typename Step>
bool guarded(Step step)
{
    try {
        step();
        return true;
    } catch (const Error &) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A fresh state per input keeps runs reproducible.
    auto state = std::make_unique<ControllerState>();
    ServerModel servers(*state);
    Engine engine(*state, servers);
    servers.engine = &engine;
    MemoryFile file;
    RememberingChooser chooser;
    RomLoader loader(engine, chooser, &file);

    std::size_t i = 0;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const std::uint8_t op = next();
        const int port = op % 3;
        const auto bit = static_cast<std::uint8_t>(1u << port);
        switch ((op >> 2) % 8) {
        case 0:   // a client connects
            servers.listed[static_cast<std::size_t>(port)] = true;
            guarded([&] { engine.SetReadyBits(bit); });
            break;
        case 1:   // a client disconnects
            servers.listed[static_cast<std::size_t>(port)] = false;
            engine.ClearReadyBits(bit);
            break;
        case 2: { // a byte on a port
            const std::uint8_t value = next();
            (port == 0 ? state->InP5 : port == 1 ? state->InP6 : state->InP7) = value;
            guarded([&] { engine.Read_PU(static_cast<Port>(5 + port)); });
            break;
        }
        case 3: { // a load of some size, now and then too large
            const int high = next();
            file.length = (high << 8 | next()) % 50000;
            file.seed = next();
            guarded([&] { loader.load(QStringLiteral("image.rom")); });
            break;
        }
        case 4:
            servers.failNext = true;
            break;
        case 5:   // Start clears the mask
            engine.ClearReadyBits(kReadyAll);
            break;
        case 6:   // Stop closes the clients without their disconnect events
            servers.listed = {};
            break;
        case 7: { // a run of acknowledgements
            const int count = next() * 8;
            state->InP5 = 0;
            // A run stops at its first error: the next ones would only repeat it.
            for (int k = 0; k < count && guarded([&] { engine.Read_PU(Port::P5); }); ++k) {
            }
            break;
        }
        }
        checkState(*state);
    }
    return 0;
}
