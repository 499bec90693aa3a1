/*
 * Turns the bytes and connection events of ports P5, P6 and P7 into lines of text that say what
 * the bytes mean, with a summary when a transfer ends or is interrupted. Completed initialisations
 * and strobes on P5 queue an Ask, and a zero from the machine on P5 answers the oldest. The frames
 * on P6 give the image position and mark the last frame, whose final acknowledgement ends the
 * transfer. Meaning depends on what came before, so events must be passed in the order they
 * happened. Summary lines wait in `after` until emit has written the line that caused them.
 */
#include "trace/wiretrace.h"

#include "trace/traceline.h"
#include "trace/tracemeaning.h"
#include "trace/tracenotes.h"
#include "engine/wire.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <utility>
#include <vector>

namespace veclan::trace {

using namespace wire;

namespace {

// The link initialisation on P5, byte by byte, as the engine sends it.
constexpr std::array<std::uint8_t, kInitP5Bytes> kInitSequence = {
    kInitP5, kInitPair[0], kInitPair[1], kInitPair[0], kInitPair[1], kInitPair[0], kInitPair[1], kInitPair[0], kFinalP5};
constexpr int kFrameLength = static_cast<int>(kFrameSize);
// Limits the values kept for a summary; those beyond it are still counted.
constexpr std::size_t kValuesShown = 16;

std::string hex(std::uint8_t byte)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// Port 5 and connection 2 give "P5#2".
std::string nameOf(int port, std::uint64_t connection)
{
    // Appended piece by piece: GCC 12 at -O3 takes "P" + std::string for an overlapping copy.
    std::string name = "P";
    name += std::to_string(port);
    name += '#';
    name += std::to_string(connection);
    return name;
}

// 12250 microseconds give "12.250 ms".
std::string milliseconds(std::uint64_t micros)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(micros) / 1000.0);
    return text;
}

// "1 strobe", "39 strobes".
std::string counted(long n, const std::string &one)
{
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// Two names give "2: P5#2, P5#3"; an empty list gives just "0".
std::string listed(const std::vector<std::string> &names)
{
    std::string text = std::to_string(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? ": " : ", ") + names[i];
    return text;
}

// count is how many came, shown at most the first sixteen of them, so 20 bytes print as "20:",
// sixteen values and " ...".
std::string values(long count, const std::vector<std::uint8_t> &shown)
{
    if (count == 0)
        return "none";
    std::string text = std::to_string(count);
    text += ':';
    for (std::uint8_t v : shown) {
        text += ' ';
        text += hex(v);
    }
    if (count > static_cast<long>(shown.size()))
        text += " ...";
    return text;
}

// Keeps the first values and drops later ones, so that a long transfer cannot grow the list.
void keep(std::vector<std::uint8_t> &shown, std::uint8_t value)
{
    if (shown.size() < kValuesShown)
        shown.push_back(value);
}

// What a strobe, or the link initialisation, asks of the machine: one acknowledgement.
struct Ask {
    enum class Kind { Init, Handshake, Strobe };
    Kind kind = Kind::Init;
    long frame = 0;      // Strobe: the frame, from 1 in the transfer
    int index = 0;       // Handshake: 1 to 3; Strobe: 1 to 39
    // When the bytes that asked were sent; the pace of a frame is measured from its last strobe's
    // time.
    std::uint64_t micros = 0;
};

// The transfer so far, for its summary: everything since the transfer before it ended.
struct Tally {
    long acks = 0;
    // Counts initialisations and handshake strobes as well as the strobes of frames.
    long asked = 0;
    NoteFacts noted;   // the early acknowledgements, extra clients and re-initialisations
    // Asks still open when a re-initialisation dropped them.
    long unanswered = 0;
    bool anyFrame = false;
    std::uint64_t slowest = 0;
    long slowestFrame = 0;
    long slowestAck = 0;
    long nonZeroP5 = 0;
    std::vector<std::uint8_t> nonZeroValues;
    std::array<long, 2> fromMachine{};                      // P6, P7
    std::array<std::vector<std::uint8_t>, 2> fromMachineValues;
    std::vector<std::string> reconnections;
    std::vector<std::string> extraClients;
};

} // namespace

struct WireTrace::State {
    State(Side side_, Translate translate_) : side(side_), translate(translate_) {}

    Side side;
    Translate translate;
    std::string *out = nullptr;
    std::vector<std::string> after;   // summary lines behind the line being written

    // Clients of each port, oldest first, as their connects and closes came.
    std::array<std::vector<std::uint64_t>, 3> clients;
    // Indexed like clients by slot(): P5, P6, P7.
    std::array<bool, 3> everConnected{};
    Connect lastConnect;              // since the last link initialisation

    // P5 towards the machine.
    int initAt = 0;                   // bytes of the initialisation so far; 0 outside one
    // The low half of a strobe has come and its high half is awaited; this holds across sends, as
    // the halves may come apart.
    bool midPulse = false;
    bool linked = false;
    int handshakeStrobes = 0;
    int strobesInFrame = 0;
    long strobedFrames = 0;           // frames of the transfer whose strobes began
    // Compared with p6Inits to tell which port showed an initialisation first.
    long p5Inits = 0;

    // P6 towards the machine.
    enum class P6Phase { Init, Handshake, Frames } p6Phase = P6Phase::Init;
    bool p6InitArmed = false;         // P5 showed the initialisation first
    long p6Inits = 0;
    std::array<std::uint8_t, kFrameSize> frame{};
    int frameAt = 0;
    long frames = 0;                  // frames of the transfer on P6
    // The transfer that frames counts in; when it differs from transfer, the count starts again.
    long framesTransfer = -1;
    bool frameIsHeader = false;
    int dataIndex = -1;
    // The image position as the frames show it: the controller's SendPos.
    int pos = 0;
    // A header has been read, so pos, tag and blockCount hold values from the wire.
    bool known = false;
    std::uint8_t blockCount = 0;
    std::uint8_t tag = 0;
    std::uint8_t block = 0;
    long lastFrame = 0;               // the frame whose acknowledgements end the transfer
    // Kept with lastFrame because frame numbers start again in the next transfer.
    long lastFrameTransfer = -1;

    // P7 towards the machine.
    std::uint64_t p7Connection = 0;
    long p7Bytes = 0;

    // The acknowledgements.
    bool active = false;              // a transfer is under way: acknowledged since its initialisation
    bool awaiting = false;            // initialised, not yet acknowledged
    // Goes up at the first acknowledgement after an initialisation, so an initialisation without
    // an answer makes no transfer.
    long transfer = 0;
    long acks = 0;                    // of the transfer
    long epochAcks = 0;               // since the last initialisation
    long credit = 0;                  // early acknowledgements, taken by the next strobes
    std::deque<Ask> asks;
    // Set once an interruption is summed up, so that the other ports closing after it add no
    // further summaries; the next acknowledgement clears it.
    bool closeSummed = false;
    Tally tally;

    // The line goes first and the waiting summary after it, so that a summary stands below the
    // event that caused it.
    void emit(const std::string &line)
    {
        *out += line;
        *out += '\n';
        for (const std::string &l : after) {
            *out += l;
            *out += '\n';
        }
        after.clear();
    }

    // ---- P5, controller to machine
    void toMachineP5(std::uint8_t b, std::uint64_t micros, Meaning &m)
    {
        // initAt is both the number of bytes matched and the index of the next one expected.
        if (initAt > 0) {
            if (b == kInitSequence[static_cast<std::size_t>(initAt)]) {
                ++initAt;
                m.count("link initialisation byte", "link initialisation bytes", initAt, " of 9");
                if (initAt == kInitP5Bytes) {
                    initAt = 0;
                    // The whole sequence asks for one acknowledgement, so it is queued at the last
                    // byte and not before.
                    push({.kind = Ask::Kind::Init, .micros = micros}, m);
                }
                return;
            }
            // The byte that broke the sequence is not used up: it goes on to the tests below and
            // may itself start a strobe or a new initialisation.
            m.say("link initialisation cut short after " + std::to_string(initAt) + " bytes");
            initAt = 0;
        }
        if (midPulse) {
            // Cleared before the test, so that a second low byte in a row reports the cut strobe
            // and then opens a new one below.
            midPulse = false;
            if (b == kPulseHigh) {
                strobe(micros, m);
                return;
            }
            m.say("strobe cut short: 60 without 70");
        }
        if (b == kInitSequence[0]) {
            initStart(m);
            initAt = 1;
            m.count("link initialisation byte", "link initialisation bytes", 1, " of 9");
        } else if (b == kPulseLow) {
            midPulse = true;
        } else if (b == kPulseHigh) {
            m.say("PulseHigh alone, the first answer of the handshake");
        } else if (b == 0 && !linked) {
            m.say("zero: no link initialisation yet, so the strobes are 00 00");
        } else {
            m.say("unexpected " + hex(b));
        }
    }

    // Runs at the first byte of an initialisation, before its own Ask is queued, so clearing asks
    // here cannot lose that one.
    void initStart(Meaning &m)
    {
        // An initialisation within a transfer does not end it: the counts go on, and the place of
        // the first one is kept for the notes.
        if (active) {
            NoteFacts &noted = tally.noted;
            if (++noted.reinits == 1) {
                noted.reinitAck = acks;
                noted.reinitOffset = pos;
                noted.reinitAfter = lastConnect;
            }
            tally.unanswered += static_cast<long>(asks.size());
        } else {
            // An initialisation that no acknowledgement followed asks for nothing any more.
            tally.asked = 0;
            // Lets the next zero from the machine begin a new transfer; without it ack takes the
            // zero for a stray one.
            awaiting = true;
        }
        // Answers are matched by order alone, so a leftover ask or credit would shift the matches
        // after the new initialisation.
        asks.clear();
        credit = 0;
        epochAcks = 0;
        handshakeStrobes = 0;
        strobesInFrame = 0;
        linked = true;
        lastConnect = {};
        // P5 is ahead of P6 here, so P6 must be made to expect the initialisation too. If P6
        // showed it first, p6Inits has already been raised, the test fails and the P6 reading is
        // left as it is. For the first one seen on P5, 1 > 0 holds; had P6 led, it would be 1 > 1.
        if (++p5Inits > p6Inits) {
            if (frameAt > 0)
                m.say("frame " + std::to_string(frames) + " on P6 cut short after " + std::to_string(frameAt) + " bytes");
            p6Inits = p5Inits;
            p6Phase = P6Phase::Init;
            // Tells toMachineP6 that its coming zero belongs to this initialisation and must not
            // be counted again.
            p6InitArmed = true;
            frameAt = 0;
        }
    }

    void strobe(std::uint64_t micros, Meaning &m)
    {
        // The first strobes after an initialisation belong to the handshake; those after them are
        // counted into frames.
        if (handshakeStrobes < kHandshakeStrobes) {
            ++handshakeStrobes;
            m.count("handshake strobe", "handshake strobes", handshakeStrobes);
            push({.kind = Ask::Kind::Handshake, .index = handshakeStrobes, .micros = micros}, m);
            return;
        }
        // The count wraps at the next strobe and not at the last one of a frame: with 39 strobes a
        // frame, the 40th becomes strobe 1 of frame 2. A count of 0, after an initialisation,
        // opens a new frame as well.
        if (strobesInFrame == 0 || strobesInFrame == kPulsesPerFrame) {
            ++strobedFrames;
            strobesInFrame = 0;
        }
        ++strobesInFrame;
        m.count("strobe", "strobes", strobesInFrame, " of frame ", strobedFrames);
        push({.kind = Ask::Kind::Strobe, .frame = strobedFrames, .index = strobesInFrame, .micros = micros}, m);
    }

    // Matches an ask with an acknowledgement that came early, if one is left over; otherwise the
    // ask waits in asks for ack to take it.
    void push(const Ask &ask, Meaning &m)
    {
        ++tally.asked;
        if (credit > 0) {
            --credit;
            // Number 0 marks the answer as earlier than the strobe, so complete measures no pace
            // for it.
            complete(ask, ask.micros, 0, m);
            return;
        }
        asks.push_back(ask);
    }

    // ---- P6, controller to machine
    void toMachineP6(std::uint8_t b, Meaning &m)
    {
        // Until the frames begin, a zero and 55 are the link's own bytes; afterwards frameByte
        // reads everything.
        if (p6Phase != P6Phase::Frames) {
            if (b == kInitP6) {
                if (!std::exchange(p6InitArmed, false))
                    ++p6Inits;
                p6Phase = P6Phase::Handshake;
                m.say("link initialisation");
                return;
            }
            if (b == kHandshakeP6) {
                p6Phase = P6Phase::Frames;
                frameAt = 0;
                m.say("handshake byte 55");
                return;
            }
            // Neither byte fits, so the frames are taken to have begun and this byte is read below
            // as the first of one.
            p6Phase = P6Phase::Frames;
        }
        frameByte(b, m);
    }

    void frameByte(std::uint8_t b, Meaning &m)
    {
        // On the machine's side P6 may be read before P5 shows the initialisation: a zero and
        // 55 where a frame should begin are that initialisation's byte and the handshake's.
        if (frameAt == 1 && frame[0] == kInitP6 && b == kHandshakeP6) {
            // Counted for P6, so that the same initialisation, when P5 shows it later, does not
            // pass p6Inits and reset the frame being read. The frame that the zero had opened is
            // taken back.
            ++p6Inits;
            --frames;
            frameAt = 0;
            m.say("handshake byte 55, after the link initialisation's 00");
            return;
        }
        if (frameAt == 0) {
            // Restarting with the transfer keeps these numbers comparable with strobedFrames,
            // which complete relies on to recognise the last frame.
            if (framesTransfer != transfer) {
                framesTransfer = transfer;
                frames = 0;
            }
            ++frames;
            frameIsHeader = false;
            dataIndex = -1;
        }
        const long f = frames;
        const int at = frameAt;
        // Stored before it is judged, because the checksum and endFrame read the frame back from
        // here.
        frame[static_cast<std::size_t>(frameAt++)] = b;
        if (at < kKindAt) {
            const std::uint8_t expected = kLeadIn[static_cast<std::size_t>(at)];
            if (b != expected)
                m.frame(f, "lead-in byte " + std::to_string(at) + " is " + hex(b) + ", should be " + hex(expected));
        } else if (at == kKindAt) {
            frameKind(f, b, m);
        } else if (frameIsHeader) {
            headerByte(f, at, b, m);
        } else if (dataIndex >= 0) {
            // The bytes of a frame of unknown kind get no meaning but still count towards its
            // length, so that the next frame starts at the right byte.
            dataByte(f, at, b, m);
        }
        if (frameAt == kFrameLength)
            endFrame(f, m);
    }

    void frameKind(long f, std::uint8_t b, Meaning &m)
    {
        // The kind decides how the rest of the frame is read: frameIsHeader or dataIndex is set
        // here, and neither for an unknown kind.
        if (b == kHeaderKind) {
            frameIsHeader = true;
            m.frame(f, "header frame");
        } else if (b >= kDataKind && b < kDataKind + kDataFramesPerBlock) {
            // Kind 83 gives data frame 3.
            dataIndex = b - kDataKind;
            m.frame(f, "data frame " + std::to_string(dataIndex) + " of block " + std::to_string(block)
                           + " at image offset " + std::to_string(pos));
        } else {
            m.frame(f, "kind " + hex(b) + ", neither a header (00) nor data (80 to 87)");
        }
    }

    void headerByte(long f, int at, std::uint8_t b, Meaning &m)
    {
        const std::uint8_t expected = at == kHeaderMarkAt ? kHeaderMark : 0x00;
        // Bytes after the mark are judged together in endFrame, once the frame is complete.
        if (at <= kHeaderMarkAt && b != expected)
            m.frame(f, "byte " + std::to_string(at) + " is " + hex(b) + ", should be " + hex(expected));
    }

    void dataByte(long f, int at, std::uint8_t b, Meaning &m)
    {
        if (at == kDataTagAt) {
            std::string part = "tag " + hex(b);
            // Before a header has been seen there is no tag to compare with.
            if (known && b != tag)
                part += ", should be " + hex(tag) + " as in the block's header";
            m.frame(f, part);
        } else if (at < kChecksumAt) {
            // pos stays at the frame's first image byte until endFrame moves it, so with pos 256
            // the fourth image byte is at 259.
            m.frameRange(f, "image", pos + at - kImageAt);
        } else {
            m.frame(f, checksumText(b));
        }
    }

    // The sum is cut to its low eight bits: 1F4 gives F4. The summed bytes must already be in
    // frame. endFrame looks for the word " right" in the result, so the wording matters.
    std::string checksumText(std::uint8_t b) const
    {
        unsigned sum = 0;
        for (int i = kChecksumFrom; i < kChecksumAt; ++i)
            sum += frame[static_cast<std::size_t>(i)];
        const auto expected = static_cast<std::uint8_t>(sum);
        return "checksum " + hex(b) + (b == expected ? " right" : ", should be " + hex(expected));
    }

    void endFrame(long f, Meaning &m)
    {
        frameAt = 0;
        if (frameIsHeader) {
            const std::uint8_t count = frame[kBlockCountAt];
            const std::uint8_t remaining = frame[kBlocksToGoAt];
            const std::uint8_t headerTag = frame[kHeaderTagAt];
            // With a count of 10 and 7 to go this is block 3.
            block = static_cast<std::uint8_t>(count - remaining);
            std::string part = "block " + std::to_string(block) + " of " + std::to_string(count) + ", "
                               + std::to_string(remaining) + " to go, tag " + hex(headerTag);
            // A header's tag is also the checksum of its frame; it is mentioned a second time when
            // it does not match.
            const std::string sum = checksumText(headerTag);
            if (sum.find(" right") == std::string::npos)
                part += ", " + sum;
            m.frame(f, part);
            // A header for another block than the position's starts a new image (a load).
            if (!known || static_cast<std::uint8_t>(pos / kBlockSize) != block)
                pos = block * kBlockSize;
            known = true;
            blockCount = count;
            tag = headerTag;
        } else if (dataIndex >= 0) {
            pos += kFrameBytes;
            // Tested after pos has moved on: with 4 blocks, the last data frame that brings the
            // position to block 4 ends the image, as 4 is not below 4.
            if (dataIndex == kDataFramesPerBlock - 1 && !(static_cast<std::uint8_t>(pos / kBlockSize) < blockCount)) {
                // The transfer is not over yet: complete ends it when this frame's last strobe is
                // answered.
                lastFrame = f;
                lastFrameTransfer = transfer;
                m.frame(f, "the last frame of the image");
            }
        }
    }

    // ---- P7, controller to machine
    void toMachineP7(std::uint64_t connection, Meaning &m)
    {
        // A new connection starts its initialisation from the first byte again.
        if (connection != p7Connection) {
            p7Connection = connection;
            p7Bytes = 0;
        }
        // The number runs 1, 2, 1, 2, so a repeated initialisation on the same connection starts
        // at 1 again.
        m.count("link initialisation byte", "link initialisation bytes", p7Bytes++ % 2 + 1, " of 2 on P7");
    }

    // ---- machine to controller
    void fromMachine(int port, std::span<const std::uint8_t> bytes, std::uint64_t micros, Meaning &m)
    {
        for (std::uint8_t b : bytes) {
            // On P5 a zero is an acknowledgement; other values there, and what comes on P6 and P7,
            // are counted for the summary and answer nothing.
            if (port == 5 && b == 0x00) {
                ack(micros, m);
            } else if (port == 5) {
                ++tally.nonZeroP5;
                keep(tally.nonZeroValues, b);
                m.say("not an acknowledgement: " + hex(b));
            } else {
                const std::size_t i = port == 6 ? 0 : 1;
                keep(tally.fromMachineValues[i], b);
                m.count("byte from the machine", "bytes from the machine", ++tally.fromMachine[i], ", which nothing reads");
            }
        }
    }

    // Zeros that cannot belong to a transfer are reported and left out of the counts; the others
    // are paired with the oldest open ask.
    void ack(std::uint64_t micros, Meaning &m)
    {
        if (!linked) {
            m.say("zero before any link initialisation");
            return;
        }
        if (!active) {
            if (!awaiting) {
                m.say("zero after the end of the transfer");
                return;
            }
            // The first answer after an initialisation begins the transfer, so its own counters
            // start here.
            active = true;
            awaiting = false;
            ++transfer;
            acks = 0;
            strobedFrames = 0;
        }
        ++acks;
        ++tally.acks;
        ++epochAcks;
        // An answer after an interruption shows that the transfer goes on, so a later close or the
        // end may be summed up again.
        closeSummed = false;
        if (asks.empty()) {
            if (++tally.noted.early == 1) {
                tally.noted.firstEarlyAck = acks;
                // No ask is open, so the answer is put to the frame whose strobes have not begun
                // yet.
                tally.noted.firstEarlyFrame = strobedFrames + 1;
            }
            // push spends this on the next ask, which keeps later acknowledgements in step with
            // their strobes.
            ++credit;
            m.count("ack", "acks", acks, " early");
            return;
        }
        // Copied, as pop_front destroys the element and complete may clear the whole queue while
        // still using the ask.
        const Ask a = asks.front();
        asks.pop_front();
        m.count("ack", "acks", acks);
        complete(a, micros, acks, m);
    }

    // ackNumber 0: an early acknowledgement had answered the strobe before it was sent.
    void complete(const Ask &a, std::uint64_t micros, long ackNumber, Meaning &m)
    {
        switch (a.kind) {
        case Ask::Kind::Init:
            if (ackNumber)
                m.add("answering the link initialisation");
            return;
        case Ask::Kind::Handshake:
            if (ackNumber)
                m.add("answering handshake strobe " + std::to_string(a.index));
            return;
        case Ask::Kind::Strobe:
            break;
        }
        // The last strobe of a frame completes it; the others need no words of their own.
        if (a.index != kPulsesPerFrame)
            return;
        if (ackNumber) {
            m.add("completing frame " + std::to_string(a.frame));
            // Guards the unsigned subtraction against an earlier time. A last strobe at 5000
            // answered at 17250 gives 12250 microseconds.
            const std::uint64_t pace = micros > a.micros ? micros - a.micros : 0;
            // anyFrame lets a first frame with a pace of 0 be recorded; of equal paces the earlier
            // frame stays.
            if (!tally.anyFrame || pace > tally.slowest) {
                tally.anyFrame = true;
                tally.slowest = pace;
                tally.slowestFrame = a.frame;
                tally.slowestAck = ackNumber;
            }
        }
        // Also reached from push, when an early acknowledgement had already answered the last
        // strobe.
        if (a.frame == lastFrame && lastFrameTransfer == transfer) {
            summarise(micros, "transfer ended at ack " + std::to_string(acks) + ", after " + std::to_string(a.frame)
                                  + " frames, at image offset " + std::to_string(pos));
            // Reset after the summary has read the values. With active and awaiting both false,
            // further zeros are reported as after the end until a new initialisation.
            active = false;
            awaiting = false;
            asks.clear();
            credit = 0;
            tally = Tally{};
        }
    }

    // ---- connections
    std::size_t slot(int port) const { return static_cast<std::size_t>(port - 5); }

    // Returns the words for the connect line, empty for an ordinary connect, and records the
    // client for the summary and notes.
    std::string connected(int port, std::uint64_t connection, int listed)
    {
        std::vector<std::uint64_t> &list = clients[slot(port)];
        const std::string name = nameOf(port, connection);
        std::string meaning;
        // The list must hold someone too, since its oldest client is named as the first.
        if (listed > 1 && !list.empty()) {
            const std::string first = nameOf(port, list.front());
            tally.extraClients.push_back(name);
            if (tally.noted.firstExtra.client.empty())
                tally.noted.firstExtra = {name, first};
            meaning = "extra client: " + first + " is still connected and gets every byte sent to P"
                      + std::to_string(port);
            // Remembered so that a re-initialisation soon after can be put down to this connect.
            lastConnect = {name, first};
        } else {
            if (everConnected[slot(port)] && active) {
                tally.reconnections.push_back(name);
                meaning = "connected again during the transfer";
            }
            lastConnect = {name, {}};
        }
        everConnected[slot(port)] = true;
        // Added after the tests above, which must see the clients that were there before.
        list.push_back(connection);
        return meaning;
    }

    // Whether the connection was the machine's: the first of its port.
    bool gone(int port, std::uint64_t connection)
    {
        std::vector<std::uint64_t> &list = clients[slot(port)];
        // Compared before the erase. Once the first client has gone, the next oldest takes its
        // place.
        const bool first = !list.empty() && list.front() == connection;
        list.erase(std::remove(list.begin(), list.end(), connection), list.end());
        return first;
    }

    void interrupted(std::uint64_t micros, int port, std::uint64_t connection)
    {
        // Without a transfer, or with its interruption already summed up, a close needs no
        // summary.
        if (!active || closeSummed)
            return;
        closeSummed = true;
        std::string headline = "transfer interrupted at ack " + std::to_string(acks) + ": " + nameOf(port, connection)
                               + " closed";
        if (!asks.empty())
            headline += ", " + counted(static_cast<long>(asks.size()), "strobe") + " unanswered";
        summarise(micros, headline);
    }

    // ---- the summary
    void summarise(std::uint64_t micros, const std::string &headline)
    {
        // Port and connection 0, as the summary belongs to no single connection.
        const std::string start = lineStart(micros, 0, 0);
        // Lines are set aside in after and not written here; the caller must emit its own line
        // afterwards.
        auto put = [&](const std::string &word, const std::string &text) { after.push_back(start + word + " " + text); };
        const Tally &t = tally;
        put("summary", headline);
        std::string a = "acknowledgements " + std::to_string(t.acks) + " received, " + std::to_string(t.asked) + " expected";
        if (t.noted.early)
            a += ", " + std::to_string(t.noted.early) + " early";
        if (t.unanswered)
            a += ", " + counted(t.unanswered, "strobe") + " left unanswered at a re-initialisation";
        put("summary", a);
        put("summary", t.anyFrame ? "slowest frame " + milliseconds(t.slowest) + " (frame " + std::to_string(t.slowestFrame)
                                        + ", from its last strobe to ack " + std::to_string(t.slowestAck) + ")"
                                  : "slowest frame none (no frame completed)");
        put("summary", "P5 non-zero bytes " + values(t.nonZeroP5, t.nonZeroValues));
        put("summary", "P6 bytes " + values(t.fromMachine[0], t.fromMachineValues[0]));
        put("summary", "P7 bytes " + values(t.fromMachine[1], t.fromMachineValues[1]));
        put("summary", "reconnections " + listed(t.reconnections));
        put("summary", "extra clients " + listed(t.extraClients));
        // A copy, so that the state of this moment does not stay in the tally: after an
        // interruption the transfer may go on and be summed up again.
        NoteFacts noted = t.noted;
        noted.quietAfterHandshake = quietAfterHandshake();
        // On one line whatever a translation holds.
        for (const std::string &sentence : notes(noted, translate))
            put("note", oneLine(sentence));
    }

    bool quietAfterHandshake() const
    {
        // The initialisation got its one answer and the first handshake strobe is still the oldest
        // open ask: the machine fell silent there.
        return epochAcks == 1 && !asks.empty() && asks.front().kind == Ask::Kind::Handshake && asks.front().index == 1;
    }
};

WireTrace::WireTrace(Side side, Translate translate) : s_(std::make_unique<State>(side, translate))
{
    // State writes through this pointer, so it must be set before the first emit.
    s_->out = &text_;
}

WireTrace::~WireTrace() = default;

void WireTrace::begin(std::uint64_t micros, std::string_view program)
{
    s_->emit(lineStart(micros, 0, 0) + "trace " + std::string(program) + ", the "
             + (s_->side == Side::Controller ? "controller's" : "machine's") + " side");
}

void WireTrace::connected(std::uint64_t micros, int port, std::uint64_t connection, int peerPort, int listed)
{
    const std::string meaning = s_->connected(port, connection, listed);
    s_->emit(lineStart(micros, port, connection) + "connect peer " + std::to_string(peerPort)
             + (meaning.empty() ? "" : " ; " + meaning));
}

void WireTrace::disconnected(std::uint64_t micros, int port, std::uint64_t connection)
{
    const bool machine = s_->gone(port, connection);
    // Comes before the emit below, so that the summary is waiting when the disconnect line is
    // written and lands under it. An extra client's going interrupts nothing.
    if (machine)
        s_->interrupted(micros, port, connection);
    const char *meaning = s_->side == Side::Machine ? "closed by the controller"
                                                    : machine ? "the machine's connection" : "an extra client";
    s_->emit(lineStart(micros, port, connection) + "disconnect ; " + meaning);
}

void WireTrace::closed(std::uint64_t micros, int port, std::uint64_t connection)
{
    if (s_->gone(port, connection))
        s_->interrupted(micros, port, connection);
    s_->emit(lineStart(micros, port, connection) + "close ; "
             + (s_->side == Side::Controller ? "closed by the controller (Stop, or its end)" : "closed by the machine"));
}

void WireTrace::bytes(std::uint64_t micros, int port, std::uint64_t connection, Direction direction,
                      std::span<const std::uint8_t> bytes, int repeat)
{
    // Repeated sends are written out in full, so that the state sees each byte as it went over the
    // wire; a repeat below 1 counts as 1.
    std::vector<std::uint8_t> all;
    all.reserve(bytes.size() * static_cast<std::size_t>(std::max(repeat, 1)));
    for (int i = 0; i < std::max(repeat, 1); ++i)
        all.insert(all.end(), bytes.begin(), bytes.end());
    const std::uint64_t at = micros;
    Meaning m;
    State &s = *s_;
    if (direction == Direction::FromMachine) {
        s.fromMachine(port, all, micros, m);
    } else if (port == 5) {
        for (std::uint8_t b : all)
            s.toMachineP5(b, at, m);
        // The low half alone gave no words. The strobe is counted when its high half comes in a
        // later send.
        if (s.midPulse)
            m.say("the first byte of a strobe");
    } else if (port == 6) {
        for (std::uint8_t b : all)
            s.toMachineP6(b, m);
    } else {
        // The number of bytes is what counts on P7; their values are not checked.
        for (std::size_t i = 0; i < all.size(); ++i)
            s.toMachineP7(connection, m);
    }
    const std::string meaning = m.take();
    s.emit(lineStart(micros, port, connection) + std::string(direction == Direction::ToMachine ? kToMachine : kFromMachine)
           + " " + formatBytes(all) + (meaning.empty() ? "" : " ; " + meaning));
}

// These bytes do not pass through the state: the machine did not get them, so they must not move
// the image position or queue asks.
void WireTrace::unsent(std::uint64_t micros, int port, std::uint64_t connection, std::span<const std::uint8_t> bytes)
{
    s_->emit(lineStart(micros, port, connection) + std::string(kUnsent) + " " + formatBytes(bytes)
             + " ; not sent: the client was going, or too much was waiting for it");
}

void WireTrace::error(std::uint64_t micros, int port, std::uint64_t connection, std::string_view message)
{
    s_->emit(lineStart(micros, port, connection) + "error " + oneLine(message));
}

void WireTrace::end(std::uint64_t micros)
{
    State &s = *s_;
    // A transfer whose interruption is already summed up, with no answer since, gets no second
    // summary.
    if (s.active && !s.closeSummed) {
        s.closeSummed = true;
        s.summarise(micros, "trace ends during the transfer, at ack " + std::to_string(s.acks));
    }
    // The summary goes before the last line.
    std::vector<std::string> summary = std::move(s.after);
    s.after.clear();
    for (const std::string &line : summary)
        text_ += line + '\n';
    s.emit(lineStart(micros, 0, 0) + "end");
}

} // namespace veclan::trace
