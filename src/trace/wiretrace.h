#pragma once

// A wire trace: every connect, byte, close and failure on the three ports as one line each
// (trace/traceline.h), with what it means. The meaning is worked out from the bytes alone, by
// following the wire as the machine's loader does: the link initialisation, the handshake, the
// frames on P6 with the block, tag and image offset that their bytes give, the strobes on P5,
// and the acknowledgements, numbered from the start of the transfer, each taken by the oldest
// strobe still unanswered (one acknowledgement for the initialisation and one per strobe). So
// the engine stays as it is, and veclan (the controller's side) and veclan-probe (the machine's
// side) write the same lines for the same load.
//
// At the end of a transfer, when a connection of the machine closes during one, and when the
// trace ends during one, it sums the transfer up: acknowledgements against those asked for, the
// machine's slowest frame, what the machine wrote where nothing is read, reconnections and
// extra clients, and one plain sentence for each pattern that points to a known mistake
// (trace/tracenotes.h): the one text of the trace in the user's language.
//
// Times are microseconds since the program started. Lines go to text(), which the caller
// empties as it writes them.

#include "trace/tracenotes.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace veclan::trace {

enum class Side { Controller, Machine };
enum class Direction { ToMachine, FromMachine };

class WireTrace {
public:
    // translate: the notes' sentences in the user's language; none, English.
    explicit WireTrace(Side side, Translate translate = nullptr);
    ~WireTrace();
    WireTrace(const WireTrace &) = delete;
    WireTrace &operator=(const WireTrace &) = delete;

    // The first line: which program writes the trace, from which side.
    void begin(std::uint64_t micros, std::string_view program);
    // port is 5, 6 or 7; connections are numbered from 1 per port. listed: how many clients the
    // port has with this one (more than one: an extra client).
    void connected(std::uint64_t micros, int port, std::uint64_t connection, int peerPort, int listed);
    // The other side closed the connection, or it broke.
    void disconnected(std::uint64_t micros, int port, std::uint64_t connection);
    // This side closed it.
    void closed(std::uint64_t micros, int port, std::uint64_t connection);
    // `repeat` sends of the same bytes in a row (a frame's strobes), at micros.
    void bytes(std::uint64_t micros, int port, std::uint64_t connection, Direction direction,
               std::span<const std::uint8_t> bytes, int repeat = 1);
    // Bytes that the controller sent and the system never got: the client was going, or too
    // much was waiting for it already.
    void unsent(std::uint64_t micros, int port, std::uint64_t connection, std::span<const std::uint8_t> bytes);
    // connection 0: the port had no client.
    void error(std::uint64_t micros, int port, std::uint64_t connection, std::string_view message);
    // The last line; a transfer still under way is summed up first.
    void end(std::uint64_t micros);

    std::string &text() { return text_; }

private:
    struct State;
    std::unique_ptr<State> s_;
    std::string text_;
};

} // namespace veclan::trace
