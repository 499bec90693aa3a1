/*
 * Writes the parts of a trace line as text and reads such text back into a Line. For writing,
 * lineStart gives the time and subject and formatBytes the bytes, with runs folded. For reading,
 * parseLine walks a Reader from the front of the text and hands the byte column of lines that
 * carry bytes to parseBytes. A piece that does not match leaves the Reader where it was, so
 * another alternative can be tried at the same place. Text outside the grammar gives nothing, not
 * a half-filled result.
 */
#include "trace/traceline.h"

#include <charconv>
#include <cstdio>

namespace veclan::trace {

namespace {

// Taken while the program's static objects are made, before main: the start of the program.
const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();

// A unit is written once with its count from this many repetitions on: four zeros are shorter
// as "[00]x4", while the lead-in's three zeros stay as they are; pulses pair up from three.
constexpr std::size_t kSingleRun = 4;
constexpr std::size_t kPairRun = 3;

constexpr char kHex[] = "0123456789ABCDEF";

void appendHex(std::string &out, std::uint8_t byte)
{
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads the text from its front, one piece at a time.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool atEnd() const { return text_.empty(); }
    bool take(char c)
    {
        if (text_.empty() || text_.front() != c)
            return false;
        text_.remove_prefix(1);
        return true;
    }
    bool take(std::string_view s)
    {
        // substr stops at the end of the text, so a text shorter than s compares unequal and is
        // not read past its end.
        if (text_.substr(0, s.size()) != s)
            return false;
        text_.remove_prefix(s.size());
        return true;
    }
    std::optional<std::uint8_t> hexByte()
    {
        if (text_.size() < 2)
            return std::nullopt;
        const int high = hexValue(text_[0]);
        const int low = hexValue(text_[1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        text_.remove_prefix(2);
        return static_cast<std::uint8_t>(high * 16 + low);
    }
    std::optional<std::uint64_t> number()
    {
        std::uint64_t value = 0;
        // For an unsigned value from_chars accepts neither a sign nor a leading blank, and it
        // reports an error for a number beyond 64 bits; the position then stays unchanged.
        const auto [end, error] = std::from_chars(text_.data(), text_.data() + text_.size(), value);
        if (error != std::errc() || end == text_.data())
            return std::nullopt;
        text_.remove_prefix(static_cast<std::size_t>(end - text_.data()));
        return value;
    }
    std::string_view word()
    {
        const std::size_t blank = text_.find(' ');
        // Without a blank, find gives npos and the word is all that remains. The blank itself is
        // left for the caller to take.
        const std::string_view w = text_.substr(0, blank);
        text_.remove_prefix(w.size());
        return w;
    }
    std::string_view rest() const { return text_; }

private:
    std::string_view text_;
};

// Counts how often the unit at the given position stands there in a row, itself included, so the
// result is at least 1. The caller makes sure that one whole unit fits. For 60 70 60 70 60 and a
// unit of 2 it gives 2: a third pair would need six bytes.
std::size_t runOf(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t unit)
{
    std::size_t count = 1;
    while (at + (count + 1) * unit <= bytes.size()) {
        for (std::size_t i = 0; i < unit; ++i) {
            if (bytes[at + count * unit + i] != bytes[at + i])
                return count;
        }
        ++count;
    }
    return count;
}

} // namespace

// Goes from left to right and writes at each position a pair run, a single run or one plain byte,
// then moves on by the bytes that this covers. 00 00 00 00 60 70 60 70 60 70 becomes "[00]x4 [60
// 70]x3": four equal bytes reach kSingleRun, three pairs reach kPairRun.
std::string formatBytes(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size() * 3);
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (!out.empty())
            out += ' ';
        const std::size_t singles = runOf(bytes, at, 1);
        // Two equal bytes are not a pair; they belong to a single run, or are written out if that
        // run is too short.
        const bool pair = at + 1 < bytes.size() && bytes[at] != bytes[at + 1];
        const std::size_t pairs = pair ? runOf(bytes, at, 2) : 0;
        if (pairs >= kPairRun && 2 * pairs > singles) {
            out += '[';
            appendHex(out, bytes[at]);
            out += ' ';
            appendHex(out, bytes[at + 1]);
            out += "]x" + std::to_string(pairs);
            at += 2 * pairs;
        } else if (singles >= kSingleRun) {
            out += '[';
            appendHex(out, bytes[at]);
            out += "]x" + std::to_string(singles);
            at += singles;
        } else {
            appendHex(out, bytes[at]);
            ++at;
        }
    }
    return out;
}

// Reads pieces one blank apart, each a plain byte or a bracketed unit with its count. Empty text,
// a doubled blank and a blank at the end all give nothing.
std::optional<std::vector<std::uint8_t>> parseBytes(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    Reader r(text);
    if (r.atEnd())
        return std::nullopt;
    for (bool first = true; !r.atEnd(); first = false) {
        if (!first && !r.take(' '))
            return std::nullopt;
        if (!r.take('[')) {
            const auto byte = r.hexByte();
            if (!byte)
                return std::nullopt;
            bytes.push_back(*byte);
            continue;
        }
        std::vector<std::uint8_t> unit;
        do {
            const auto byte = r.hexByte();
            if (!byte)
                return std::nullopt;
            // A unit has one or two bytes. After the second no blank is taken, so a third byte
            // fails at the "]x" that must follow.
            unit.push_back(*byte);
        } while (unit.size() < 2 && r.take(' '));
        const auto count = r.take("]x") ? r.number() : std::nullopt;
        // The count of a group runs from 1 to 16777216, which bounds what a few characters can
        // expand to.
        if (!count || *count == 0 || *count > (1u << 24))
            return std::nullopt;
        for (std::uint64_t i = 0; i < *count; ++i)
            bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    return bytes;
}

std::string lineStart(std::uint64_t micros, int port, std::uint64_t connection)
{
    // The longest start fits: two 20-digit numbers, an 11-character int, four more characters and
    // the terminating zero make 56.
    char text[64];
    if (port == 0)
        std::snprintf(text, sizeof text, "%10llu -- ", static_cast<unsigned long long>(micros));
    else
        std::snprintf(text, sizeof text, "%10llu P%d#%llu ", static_cast<unsigned long long>(micros), port,
                      static_cast<unsigned long long>(connection));
    return text;
}

std::optional<Line> parseLine(std::string_view text)
{
    // The blanks that right-align the time go first, as number() does not skip them.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    Reader r(text);
    Line line;
    const auto micros = r.number();
    if (!micros || !r.take(' '))
        return std::nullopt;
    line.micros = *micros;
    if (!r.take("--")) {
        if (!r.take('P') || !(r.take('5') || r.take('6') || r.take('7')))
            return std::nullopt;
        // The port digit is the character just taken, so it lies one before the rest. In "183520
        // P5#1", 11 characters long, "#1" remains after the 5, which gives index 11 - 2 - 1 = 8.
        // text itself does not move, because the Reader advances its own view.
        line.port = text[text.size() - r.rest().size() - 1] - '0';
        const auto connection = r.take('#') ? r.number() : std::nullopt;
        if (!connection)
            return std::nullopt;
        line.connection = *connection;
    }
    if (!r.take(' '))
        return std::nullopt;
    line.event = std::string(r.word());
    if (line.event.empty())
        return std::nullopt;
    // The line may end right after its event; text is optional except where bytes are required.
    if (!r.atEnd() && !r.take(' '))
        return std::nullopt;
    std::string_view rest = r.rest();
    // Only a port's lines carry a meaning; the summaries' sentences are text to the end.
    if (line.port != 0) {
        // The first mark splits the line, so a later " ; " stays part of the meaning.
        const std::size_t mark = rest.find(" ; ");
        if (mark != std::string_view::npos) {
            line.meaning = std::string(rest.substr(mark + 3));
            rest = rest.substr(0, mark);
        }
    }
    line.text = std::string(rest);
    if (line.carriesBytes()) {
        // Bytes that cannot be read refuse the whole line, and so does a missing byte column,
        // since parseBytes takes no empty text.
        auto bytes = parseBytes(rest);
        if (!bytes)
            return std::nullopt;
        line.bytes = std::move(*bytes);
    }
    return line;
}

std::uint64_t microsSinceStart(std::chrono::steady_clock::time_point at)
{
    // A moment before the start would give a negative count, which the cast to unsigned would turn
    // into a huge time.
    if (at <= kProgramStart)
        return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(at - kProgramStart).count());
}

std::string oneLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, the bytes of UTF-8 text from 0x80 up would be negative and pass
        // for control characters; as unsigned they are copied unchanged. A line feed becomes
        // "\x0a".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace veclan::trace
