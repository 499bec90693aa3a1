#include "probe/loader.h"

#include "probe/failure.h"
#include "probe/translate.h"

#include <cstdio>
#include <thread>

namespace veclan::probe {

namespace {

constexpr std::uint8_t kInitP5[] = {0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x4F};
constexpr std::uint8_t kInitP6[] = {0x00};
constexpr std::uint8_t kInitP7[] = {0x00, 0x00};
// Like kInit, laid out in the order P5, P6, P7 and read through index(). The elements are single
// bytes, so sizeof gives the count.
constexpr std::array<int, 3> kInitSizes = {sizeof kInitP5, sizeof kInitP6, sizeof kInitP7};
constexpr const std::uint8_t *kInit[] = {kInitP5, kInitP6, kInitP7};

// A strobe pulse is these two bytes in this order; it counts once the second has come.
constexpr std::uint8_t kPulseLow = 0x60;
constexpr std::uint8_t kPulseHigh = 0x70;
constexpr std::uint8_t kHandshakeP6 = 0x55;
constexpr int kHandshakeSteps = 3;
constexpr int kPulsesPerFrame = FrameChecker::kFrameSize;

std::string hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

std::string ms(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return arg(tr("%1 ms"), {text});
}

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return arg(tr("%1 s"), {text});
}

int index(Port port)
{
    return static_cast<int>(port);
}

} // namespace

// The link and the options are held by reference, so both must outlive the loader.
Loader::Loader(PortLink &link, const Options &options) : link_(link), options_(options)
{
    checker_.startAt(options.fromOffset);
}

// A load of one block without a drop takes 1 acknowledgement to start, 3 for the handshake and 39
// for each of its 9 frames, 355 in all. Of these, 12 call for an answer: the first 4 and the last
// one of each frame but the final one.
LoadReport Loader::run()
{
    beginInit();
    while (phase_ != Phase::Done) {
        readInput();
        finishRound();
    }

    LoadReport report;
    report.blocks = checker_.blocks();
    report.headers = checker_.headers();
    report.frames = checker_.frames();
    report.acknowledgements = acks_;
    report.milliseconds = std::chrono::duration<double, std::milli>(finished_ - started_).count();
    report.answers = answers_;
    report.reconnects = reconnects_;
    report.image = checker_.image();
    loaded_ = true;
    return report;
}

void Loader::stay()
{
    beginInit();
    // The initialisation asks for the first acknowledgement, which a machine that has loaded
    // does not give.
    while (phase_ == Phase::Init)
        readInput();
    // The completed initialisation has put an acknowledgement into round_; clearing it unsent
    // keeps the line silent.
    round_ = Round{};
}

void Loader::readInput()
{
    std::array<bool, 3> readable{};
    if (!link_.wait(readable))
        unreachable(arg(tr("nothing from the controller for %1, waiting for %2"),
                        {seconds(options_.timeoutSeconds), waitingFor()})
                    + whatToCheck());
    if (readable[index(Port::P7)])
        readP7();
    if (readable[index(Port::P5)])
        readP5();
    else if (readable[index(Port::P6)])
        drainP6();
}

void Loader::beginInit()
{
    phase_ = Phase::Init;
    initGot_ = {};
    step_ = 0;
    highDue_ = false;
    midPulse_ = false;
    // P6 bytes are checked against p6Due_ in every phase, so the initialisation's byte has to be
    // allowed for here. P5 and P7 are limited by initGot_ instead.
    p6Due_ += kInitSizes[index(Port::P6)];
}

void Loader::readP5()
{
    in_.clear();
    if (!link_.readAvailable(Port::P5, in_))
        closed(Port::P5);
    // Taken before P6 is drained and the bytes are examined, so the probe's own work does not
    // count towards the answer time. All bytes of one read share this time.
    const Clock::time_point at = Clock::now();
    // The machine reads P6 the moment it sees a strobe, so whatever P6 holds now is all that
    // the strobes just read may take: P6 is read after P5, never before.
    drainP6();
    for (std::uint8_t byte : in_)
        onP5Byte(byte, at);
}

void Loader::drainP6()
{
    const std::size_t had = p6_.size();
    if (!link_.readAvailable(Port::P6, p6_))
        closed(Port::P6);
    for (std::size_t i = had; i < p6_.size(); ++i) {
        if (p6Due_ == 0)
            violation(arg(tr("%1: P6 byte %2 arrived before any acknowledgement asked for it"), {where(), hex(p6_[i])}));
        --p6Due_;
    }
    if (phase_ == Phase::Init && initGot_[index(Port::P6)] < kInitSizes[index(Port::P6)]
        && p6Head_ < p6_.size())
        onInitByte(Port::P6, takeP6(where()));
}

void Loader::readP7()
{
    in_.clear();
    if (!link_.readAvailable(Port::P7, in_))
        closed(Port::P7);
    for (std::uint8_t byte : in_) {
        if (phase_ != Phase::Init || initGot_[index(Port::P7)] == kInitSizes[index(Port::P7)])
            violation(arg(tr("P7: byte %1 after the initialisation"), {hex(byte)}));
        onInitByte(Port::P7, byte);
    }
}

void Loader::onInitByte(Port port, std::uint8_t byte)
{
    int &got = initGot_[index(port)];
    const std::uint8_t expected = kInit[index(port)][got];
    if (byte != expected)
        violation(arg(tr("initialisation, %1 byte %2: expected %3, got %4"),
                      {portName(port), std::to_string(got), hex(expected), hex(byte)}));
    ++got;
    if (initGot_ != kInitSizes)
        return;
    // The whole initialisation is in: the loader starts with one acknowledgement, answered by
    // PulseHigh alone, 0x55 on P6 and the first handshake pulse.
    phase_ = Phase::Handshake;
    round_.acks += 1;
    round_.high = true;
    round_.pulses += 1;
    round_.p6 += 1;
    round_.answer = true;
}

void Loader::onP5Byte(std::uint8_t byte, Clock::time_point at)
{
    if (phase_ == Phase::Init) {
        if (initGot_[index(Port::P5)] == kInitSizes[index(Port::P5)])
            violation(arg(tr("P5: byte %1 after the initialisation, before the first acknowledgement"), {hex(byte)}));
        onInitByte(Port::P5, byte);
        return;
    }
    if (highDue_) {
        if (byte != kPulseHigh)
            violation(arg(tr("%1: P5 expected %2 (PulseHigh alone), got %3"), {where(), hex(kPulseHigh), hex(byte)}));
        highDue_ = false;
        return;
    }
    if (pulsesDue_ == 0)
        violation(arg(tr("%1: P5 byte %2 arrived before any acknowledgement asked for it"), {where(), hex(byte)})
                  + (byte == kInitP5[0] ? tr(" (a new link initialisation?)") : ""));
    const std::uint8_t expected = midPulse_ ? kPulseHigh : kPulseLow;
    if (byte != expected)
        violation(arg(midPulse_ ? tr("%1: P5 expected %2 (second byte of a strobe pulse), got %3")
                                : tr("%1: P5 expected %2 (first byte of a strobe pulse), got %3"),
                      {where(), hex(expected), hex(byte)})
                  + (byte == kInitP5[0] && !midPulse_ ? tr(" (a new link initialisation?)") : ""));
    midPulse_ = !midPulse_;
    if (midPulse_)
        return;
    --pulsesDue_;
    stopAnswerClock(at);
    if (phase_ == Phase::Handshake)
        onHandshakeStrobe();
    else
        onFrameStrobe();
}

void Loader::onHandshakeStrobe()
{
    if (step_ == 0) {
        const std::uint8_t byte = takeP6(where());
        if (byte != kHandshakeP6)
            violation(arg(tr("%1: P6 expected %2, got %3"), {where(), hex(kHandshakeP6), hex(byte)}));
    }
    ++step_;
    // Each handshake pulse is acknowledged and answered by the next; the third one's answer is
    // the first header frame.
    round_.acks += 1;
    round_.answer = true;
    if (step_ < kHandshakeSteps) {
        round_.pulses += 1;
        return;
    }
    phase_ = Phase::Frames;
    framePulses_ = 0;
    round_.pulses += kPulsesPerFrame;
    round_.p6 += kPulsesPerFrame;
}

void Loader::onFrameStrobe()
{
    // Decided at a frame's first pulse so that all 39 are treated alike. With dropP7After 5 it is
    // the frame that begins when 4 are complete, headers included; 0 turns the drop off, and
    // dropped_ limits it to one.
    if (framePulses_ == 0)
        withhold_ = options_.dropP7After > 0 && !dropped_
                    && checker_.frames() == options_.dropP7After - 1;
    const std::uint8_t byte = takeP6(where());
    if (auto problem = checker_.take(byte))
        violation(*problem);
    if (!withhold_)
        round_.acks += 1;
    if (++framePulses_ < kPulsesPerFrame)
        return;
    framePulses_ = 0;
    if (withhold_) {
        // None of this frame's pulses has been acknowledged, so once it is in, nothing is in
        // flight either way: the controller's position is exactly past this frame.
        round_.drop = true;
        return;
    }
    if (checker_.done()) {
        round_.last = true;
        return;
    }
    // Every pulse is acknowledged, but only the frame's last acknowledgement calls for an answer:
    // the next 39 pulses and their 39 bytes.
    round_.answer = true;
    round_.pulses += kPulsesPerFrame;
    round_.p6 += kPulsesPerFrame;
}

std::uint8_t Loader::takeP6(const std::string &pulse)
{
    if (p6Head_ == p6_.size())
        violation(arg(tr("%1: strobe before its byte (the strobe found nothing new on P6)"), {pulse}));
    const std::uint8_t byte = p6_[p6Head_++];
    if (p6Head_ == p6_.size()) {
        p6_.clear();
        p6Head_ = 0;
    }
    return byte;
}

void Loader::finishRound()
{
    Round round = round_;
    round_ = Round{};
    if (round.acks > 0) {
        // At most one frame's pulses are ever due, so one round never acknowledges more.
        static const std::array<std::uint8_t, kPulsesPerFrame> zeros{};
        Clock::time_point sent{};
        if (options_.ackDelayMs > 0) {
            const auto delay = std::chrono::duration<double, std::milli>(options_.ackDelayMs);
            for (int i = 0; i < round.acks; ++i) {
                std::this_thread::sleep_for(delay);
                sent = Clock::now();
                link_.send(Port::P5, std::span(zeros.data(), 1));
            }
        } else if (options_.oneByOne) {
            for (int i = 0; i < round.acks; ++i) {
                sent = Clock::now();
                link_.send(Port::P5, std::span(zeros.data(), 1));
            }
        } else {
            sent = Clock::now();
            link_.send(Port::P5, std::span(zeros.data(), static_cast<std::size_t>(round.acks)));
        }
        if (acks_ == 0)
            started_ = sent;
        acks_ += round.acks;
        if (round.answer) {
            answerClock_ = sent;
            answerAck_ = acks_;
        }
        if (round.last) {
            finished_ = Clock::now();
            phase_ = Phase::Done;
        }
    }
    pulsesDue_ += round.pulses;
    p6Due_ += round.p6;
    highDue_ = highDue_ || round.high;
    if (round.drop)
        dropP7();
}

void Loader::stopAnswerClock(Clock::time_point at)
{
    if (!answerClock_)
        return;
    const double took = std::chrono::duration<double, std::milli>(at - *answerClock_).count();
    answerClock_.reset();
    answers_.push_back({answerAck_, took});
    if (options_.answerLimitMs > 0 && took > options_.answerLimitMs)
        violation(arg(tr("%1: the answer to acknowledgement %2 came after %3, limit %4"),
                      {where(), std::to_string(answerAck_), ms(took), ms(options_.answerLimitMs)}));
}

void Loader::dropP7()
{
    dropped_ = true;
    ++reconnects_;
    link_.closeWrite(Port::P7);
    // Wait until the controller has closed its end too: its disconnect has then been handled,
    // and the new connection cannot be taken for the old one.
    for (;;) {
        std::array<bool, 3> readable{};
        if (!link_.wait(readable))
            unreachable(arg(tr("the controller kept P7 open for %1 after the probe closed it"),
                            {seconds(options_.timeoutSeconds)}));
        if (readable[index(Port::P5)])
            readP5();
        else if (readable[index(Port::P6)])
            drainP6();
        if (readable[index(Port::P7)]) {
            in_.clear();
            const bool open = link_.readAvailable(Port::P7, in_);
            if (!in_.empty())
                violation(arg(tr("P7: byte %1 after the initialisation"), {hex(in_.front())}));
            if (!open)
                break;
        }
    }
    link_.reconnect(Port::P7);
    checker_.resume();
    beginInit();
}

void Loader::closed(Port port) const
{
    unreachable(arg(tr("the controller closed %1, waiting for %2"), {portName(port), waitingFor()}));
}

std::string Loader::where() const
{
    switch (phase_) {
    case Phase::Init:
        return tr("initialisation");
    case Phase::Handshake:
        return arg(tr("handshake pulse %1"), {std::to_string(step_ + 1)});
    default:
        return arg(tr("%1, offset %2"), {checker_.frameName(), std::to_string(framePulses_)});
    }
}

std::string Loader::whatToCheck() const
{
    if (phase_ != Phase::Init || initGot_ != std::array<int, 3>{})
        return {};
    if (loaded_)
        return tr(". Does the controller open the image again after a transfer (veclan --repeat)?");
    const auto &p = options_.ports;
    return arg(tr(". The controller starts only once all three ports are connected and an image is "
                  "loaded: is an image loaded? Are the ports right (P5,P6,P7 = %1,%2,%3)? "
                  "Is another client connected to them first?"),
               {std::to_string(p[0]), std::to_string(p[1]), std::to_string(p[2])});
}

std::string Loader::waitingFor() const
{
    switch (phase_) {
    case Phase::Init:
        return arg(loaded_ ? tr("a new initialisation after the load (P5 %1 of 9 bytes, P6 %2 of 1, P7 %3 of 2)")
                           : tr("the initialisation (P5 %1 of 9 bytes, P6 %2 of 1, P7 %3 of 2)"),
                   {std::to_string(initGot_[0]), std::to_string(initGot_[1]), std::to_string(initGot_[2])});
    case Phase::Handshake:
        return arg(tr("the answer to acknowledgement %1 (handshake pulse %2)"),
                   {std::to_string(acks_), std::to_string(step_ + 1)});
    default:
        if (framePulses_ == 0 && answerClock_)
            return arg(tr("the answer to acknowledgement %1 (%2)"), {std::to_string(acks_), checker_.frameName()});
        return arg(tr("pulse %1 of %2"), {std::to_string(framePulses_ + 1), checker_.frameName()});
    }
}

} // namespace veclan::probe
