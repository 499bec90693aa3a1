#pragma once

// The machine's loader, as seen from its three ports. It waits for the link initialisation,
// acknowledges once to start and then once for every strobe pulse, takes one byte of P6 with
// every strobe of a frame, and hands the frame bytes to the FrameChecker. Around that it checks
// what the machine relies on and the controller's own bookkeeping cannot show: that a strobe
// never comes before its byte, that nothing comes that no acknowledgement asked for, and that
// every answer comes in time.

#include "probe/framechecker.h"
#include "probe/options.h"
#include "probe/portlink.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veclan::probe {

struct Answer {
    long acknowledgement = 0; // its number, from 1
    double ms = 0;
};

struct LoadReport {
    int blocks = 0;
    int headers = 0;
    int frames = 0;
    long acknowledgements = 0;
    double milliseconds = 0;  // from the first acknowledgement to the last
    std::vector<Answer> answers; // one per acknowledgement that called for an answer
    int reconnects = 0;
    std::vector<std::uint8_t> image;
};

class Loader {
public:
    Loader(PortLink &link, const Options &options);

    // Runs one whole load. Throws Failure on the first violation, or when the controller
    // does not answer.
    LoadReport run();
    // After run(): stays on the line, as the machine does once it has loaded, until the next
    // link initialisation has come whole and correct (the controller opened the image again),
    // and acknowledges nothing. Throws Failure as run() does.
    void stay();

private:
    enum class Phase { Init, Handshake, Frames, Done };
    using Clock = std::chrono::steady_clock;

    void beginInit();
    void readInput();
    void readP5();
    void drainP6();
    void readP7();
    void onP5Byte(std::uint8_t byte, Clock::time_point at);
    void onInitByte(Port port, std::uint8_t byte);
    void onHandshakeStrobe();
    void onFrameStrobe();
    std::uint8_t takeP6(const std::string &pulse);
    void finishRound();
    void stopAnswerClock(Clock::time_point at);
    void dropP7();
    [[noreturn]] void closed(Port port) const;
    std::string where() const;
    std::string waitingFor() const;
    std::string whatToCheck() const;

    PortLink &link_;
    const Options &options_;
    FrameChecker checker_;
    Phase phase_ = Phase::Init;

    std::array<int, 3> initGot_{};
    int step_ = 0;             // handshake pulses received
    bool highDue_ = false;     // the lone PulseHigh of the first handshake answer
    bool midPulse_ = false;    // the first byte of a pulse has come
    int pulsesDue_ = 0;        // pulses asked for and not yet complete
    long p6Due_ = 0;           // P6 bytes asked for and not yet arrived
    int framePulses_ = 0;      // pulses of the current frame so far
    bool withhold_ = false;    // this frame goes unacknowledged: P7 is dropped after it
    bool dropped_ = false;

    std::vector<std::uint8_t> p6_; // arrived on P6, not yet strobed
    std::size_t p6Head_ = 0;
    std::vector<std::uint8_t> in_;

    // What the acknowledgements of this round ask for, due once they have gone out.
    struct Round {
        int acks = 0;
        int pulses = 0;
        long p6 = 0;
        bool high = false;
        bool answer = false;  // the last acknowledgement calls for an answer
        bool last = false;    // the last acknowledgement of the load
        bool drop = false;
    } round_;

    long acks_ = 0;
    std::optional<Clock::time_point> answerClock_;
    long answerAck_ = 0;
    std::vector<Answer> answers_;
    Clock::time_point started_{};
    Clock::time_point finished_{};
    int reconnects_ = 0;
    bool loaded_ = false;      // run() is done: an initialisation now is the image opened again
};

} // namespace veclan::probe
