#pragma once

// One line of a wire trace, as veclan writes it from the controller's side and veclan-probe
// from the machine's, and as a trace is read back to be compared:
//
//     TIME SUBJECT EVENT [BYTES] [; MEANING]      "    183520 P5#1 C>M [60 70]x39 ; strobes 1..39 of frame 1"
//     TIME SUBJECT EVENT [TEXT]                   "    183402 P7#2 connect peer 40112"
//
// TIME is microseconds since the program started, right-aligned in ten columns. SUBJECT is a
// port and its connection, numbered from 1 in the order the port's clients connected ("P6#1"),
// or "--" for a line about the whole trace (its start and end, the summaries). The bytes of
// C>M (controller to machine), M>C (machine to controller) and unsent lines are two upper-case
// hex digits each, one blank apart, and a unit repeated in a row is written once with its count:
// "[00]x39" for 39 zeros (one byte four times or more), "[60 70]x39" for 39 strobe pulses (two
// bytes three times or more). The grammar is in veclan(1); it does not change between versions.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veclan::trace {

inline constexpr std::string_view kToMachine = "C>M";
inline constexpr std::string_view kFromMachine = "M>C";
inline constexpr std::string_view kUnsent = "unsent";

struct Line {
    std::uint64_t micros = 0;
    int port = 0;                    // 5, 6 or 7; 0 for "--"
    std::uint64_t connection = 0;    // 0 for "--", or for a port without a client
    std::string event;               // C>M, M>C, unsent, connect, disconnect, close, error, trace, ...
    std::vector<std::uint8_t> bytes; // of C>M, M>C and unsent lines
    std::string text;                // after the event: the bytes as written, or the event's words
    std::string meaning;             // after " ; ", empty when there is none

    bool carriesBytes() const { return event == kToMachine || event == kFromMachine || event == kUnsent; }
};

// The bytes as a trace writes them.
std::string formatBytes(std::span<const std::uint8_t> bytes);
// Reads them back; nothing when the text is not bytes as formatBytes writes them.
std::optional<std::vector<std::uint8_t>> parseBytes(std::string_view text);

// "    183520 P5#1 " or "    183520 -- ": the start of every line, the subject's blank after it.
std::string lineStart(std::uint64_t micros, int port, std::uint64_t connection);
// A whole line, without its line end; nothing for a line that does not follow the grammar.
std::optional<Line> parseLine(std::string_view text);

// Microseconds from the start of the program to the given moment of the steady clock.
std::uint64_t microsSinceStart(std::chrono::steady_clock::time_point at);
inline std::uint64_t microsNow() { return microsSinceStart(std::chrono::steady_clock::now()); }

// Text from outside (a system's error message) as one line: control characters written out as
// "\x" and two hex digits.
std::string oneLine(std::string_view text);

} // namespace veclan::trace
