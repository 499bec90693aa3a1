#pragma once

// The least a controller can do for one ROM image: three listening ports, one client each,
// blocking sockets, precomputed frames, and per frame one write of its 39 bytes on P6 followed
// by one write of its 39 pulses on P5 (the bytes first, as the strobes need them). It answers
// acknowledgements exactly as the controller does and exits after the transfer, so that a load
// against it shows what this machine allows. A few faults can be switched on to test the probe.

#include "transferplan.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace veclan::bench {

enum class Fault { None, Checksum, Tag, Order, LeadIn, StrobeEarly, Late };

struct ResponderOptions {
    std::array<std::uint16_t, 3> ports{30360, 30361, 30362}; // 0: any free port
    std::string romFile;
    Fault fault = Fault::None;
    int faultFrame = 2;
    bool allowReconnect = false; // serve a new P7 client after the old one closed
};

class Responder {
public:
    Responder(ResponderOptions options, std::vector<std::uint8_t> image);
    ~Responder();

    // Listens on the three ports and prints "listening P5,P6,P7" with the ports bound.
    void listen();
    // Accepts the clients and serves one transfer. Returns the exit status: 0 once the
    // transfer has ended, 1 when a client went away before.
    int serve();

private:
    void sendInit();
    bool onAck();
    void sendPulse();
    void sendFrame();
    bool waitForAcks();
    void writeAll(int fd, const std::uint8_t *data, std::size_t size);

    ResponderOptions options_;
    std::vector<std::uint8_t> romBuf_;
    std::uint8_t blockCount_ = 0;
    std::array<int, 3> listeners_{-1, -1, -1};
    std::array<int, 3> clients_{-1, -1, -1};

    std::vector<PlannedFrame> plan_;
    std::size_t next_ = 0;  // next frame of the plan
    int framesSent_ = 0;
    int sendPos_ = 0;
    int linkState_ = 0;     // 0, 1, 2: handshake steps; 13: handshake done; 3: counting
    int ackCount_ = 0;
};

} // namespace veclan::bench
