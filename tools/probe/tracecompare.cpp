/*
 * Reads both traces into one byte stream per port, connection and direction, then compares the
 * streams that share a key. Each stream remembers where the bytes of its lines begin, so the
 * offset at which two streams part leads back to a line in either file. Of several differences,
 * the one on the earliest line of A is shown. A stream found in one file only is listed but leaves
 * the exit status as it is.
 */
#include "probe/tracecompare.h"

#include "probe/translate.h"

#include "trace/traceline.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <tuple>
#include <vector>

namespace veclan::probe {

namespace {

// One direction of one connection: its bytes, and which line of the file carried each run.
struct Stream {
    struct Piece {
        std::size_t from;      // offset in the stream of the line's first byte
        std::size_t line;      // from 1
        std::string text;
    };
    std::vector<std::uint8_t> bytes;
    std::vector<Piece> pieces;

    // Finds the first piece that starts after offset and steps back one: with pieces from 0, 4 and
    // 10, offset 6 finds 10 and yields 4. The stream must have a piece; the first starts at 0, so
    // the step back stays inside the vector.
    const Piece &pieceAt(std::size_t offset) const
    {
        const auto it = std::upper_bound(pieces.begin(), pieces.end(), offset,
                                         [](std::size_t o, const Piece &p) { return o < p.from; });
        return *(it - 1);
    }
};

using Key = std::tuple<int, std::uint64_t, std::string>;   // port, connection, direction

std::string nameOf(const Key &key)
{
    // Appended piece by piece: GCC 12 at -O3 takes "P" + std::string for an overlapping copy.
    std::string name = "P";
    name += std::to_string(std::get<0>(key));
    name += '#';
    name += std::to_string(std::get<1>(key));
    name += ' ';
    name += std::get<2>(key);
    return name;
}

struct Trace {
    std::string path;
    std::map<Key, Stream> streams;
};

// The text of a line as it may go to a terminal: its control bytes and everything past
// kShown bytes written out, so that a file of another kind prints no raw bytes.
std::string shownText(const std::string &text)
{
    constexpr std::size_t kShown = 80;
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not count as negative and
        // thus below 0x20 where char is signed.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            shown += code;
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (text.size() > kShown)
        shown += "...";
    return shown;
}

std::optional<Trace> read(const std::string &path, std::ostream &err)
{
    // A folder opens as a stream too, and then reads as nothing at all.
    struct stat st{};
    // A folder gets EISDIR by hand, since stat() succeeds on it and leaves no error to report.
    const int problem = ::stat(path.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    std::ifstream in(path);
    if (problem != 0 || !in) {
        const std::string reason = std::strerror(problem != 0 ? problem : errno);
        err << "veclan-probe: " << arg(tr("cannot read '%1': %2"), {path, reason}) << '\n';
        return std::nullopt;
    }
    Trace trace{path, {}};
    std::string text;
    for (std::size_t number = 1; std::getline(in, text); ++number) {
        const std::optional<trace::Line> line = trace::parseLine(text);
        // A bad first line is taken to mean a file of another kind; a bad line further down is
        // reported with its number.
        if (!line && number == 1) {
            err << "veclan-probe: "
                << arg(tr("'%1' is not a wire trace (of veclan --trace or veclan-probe --trace)"), {path}) << '\n';
            return std::nullopt;
        }
        if (!line) {
            err << "veclan-probe: " << path << ":" << number << ": "
                << arg(tr("not a line of a trace: %1"), {shownText(text)}) << '\n';
            return std::nullopt;
        }
        // Only lines that carry bytes build streams. The others are skipped but still counted, so
        // the numbers match the file.
        if (line->event != trace::kToMachine && line->event != trace::kFromMachine)
            continue;
        Stream &s = trace.streams[{line->port, line->connection, line->event}];
        // Recorded before the bytes are appended, while the size is still the offset where this
        // line's run begins. It also gives each stream at least one piece, which front() and
        // back() rely on later.
        s.pieces.push_back({s.bytes.size(), number, text});
        s.bytes.insert(s.bytes.end(), line->bytes.begin(), line->bytes.end());
    }
    // getline() stops on a read error as it does at the end of the file; without this check a
    // trace cut short would pass for a whole one.
    if (in.bad()) {
        const std::string reason = std::strerror(errno);
        err << "veclan-probe: " << arg(tr("cannot read '%1': %2"), {path, reason}) << '\n';
        return std::nullopt;
    }
    return trace;
}

std::string hex(std::uint8_t byte)
{
    return trace::formatBytes(std::span(&byte, 1));
}

struct Difference {
    Key key;
    std::size_t offset;
    std::size_t lineInA;
};

// Where the two streams first part; nothing when they are the same.
std::optional<std::size_t> parting(const Stream &a, const Stream &b)
{
    // Stops at the shorter end, so a stream that is the beginning of the other parts at its own
    // length: 5 bytes against 8 that start alike give 5.
    const auto [ia, ib] = std::mismatch(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end());
    if (ia == a.bytes.end() && ib == b.bytes.end())
        return std::nullopt;
    return static_cast<std::size_t>(ia - a.bytes.begin());
}

void showSide(std::ostream &out, const char *label, const Trace &t, const Stream &s, std::size_t offset)
{
    // The offset is one past the last byte when this side is the shorter one, so there is no byte
    // to show.
    if (offset >= s.bytes.size()) {
        out << "  " << label << " (" << t.path << ") ends after " << s.bytes.size() << " bytes";
        if (!s.pieces.empty())
            out << "; its last line " << s.pieces.back().line << ":\n    " << s.pieces.back().text;
        out << '\n';
        return;
    }
    const Stream::Piece &p = s.pieceAt(offset);
    out << "  " << label << " (" << t.path << ") line " << p.line << ", byte " << offset - p.from + 1
        << " of the line, " << hex(s.bytes[offset]) << ":\n    " << p.text << '\n';
}

} // namespace

int compareTraces(const std::string &a, const std::string &b, std::ostream &out, std::ostream &err)
{
    const std::optional<Trace> ta = read(a, err);
    const std::optional<Trace> tb = ta ? read(b, err) : std::nullopt;
    if (!ta || !tb)
        return 2;
    std::optional<Difference> first;
    std::size_t agreeing = 0;
    std::size_t bytes = 0;
    for (const auto &[key, sa] : ta->streams) {
        const auto it = tb->streams.find(key);
        if (it == tb->streams.end()) {
            out << "only in A: " << nameOf(key) << ", " << sa.bytes.size() << " bytes from line "
                << sa.pieces.front().line << '\n';
            continue;
        }
        const std::optional<std::size_t> at = parting(sa, it->second);
        if (!at) {
            ++agreeing;
            bytes += sa.bytes.size();
            continue;
        }
        const std::size_t line = *at < sa.bytes.size() ? sa.pieceAt(*at).line : sa.pieces.back().line + 1;
        if (!first || line < first->lineInA)
            first = Difference{key, *at, line};
    }
    for (const auto &[key, sb] : tb->streams) {
        if (!ta->streams.count(key))
            out << "only in B: " << nameOf(key) << ", " << sb.bytes.size() << " bytes from line "
                << sb.pieces.front().line << '\n';
    }
    if (!first) {
        out << "the traces agree: " << agreeing << " streams in both, " << bytes << " bytes\n";
        return 0;
    }
    out << "first difference: " << nameOf(first->key) << ", byte " << first->offset + 1 << " of the stream\n";
    showSide(out, "A", *ta, ta->streams.at(first->key), first->offset);
    showSide(out, "B", *tb, tb->streams.at(first->key), first->offset);
    return 1;
}

} // namespace veclan::probe
