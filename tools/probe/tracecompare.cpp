#include "probe/tracecompare.h"

#include "trace/traceline.h"

#include <algorithm>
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

std::optional<Trace> read(const std::string &path, std::ostream &err)
{
    std::ifstream in(path);
    if (!in) {
        err << "veclan-probe: cannot read '" << path << "'\n";
        return std::nullopt;
    }
    Trace trace{path, {}};
    std::string text;
    for (std::size_t number = 1; std::getline(in, text); ++number) {
        const std::optional<trace::Line> line = trace::parseLine(text);
        if (!line) {
            err << "veclan-probe: " << path << ":" << number << ": not a line of a trace: " << text << '\n';
            return std::nullopt;
        }
        if (line->event != trace::kToMachine && line->event != trace::kFromMachine)
            continue;
        Stream &s = trace.streams[{line->port, line->connection, line->event}];
        s.pieces.push_back({s.bytes.size(), number, text});
        s.bytes.insert(s.bytes.end(), line->bytes.begin(), line->bytes.end());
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
    const auto [ia, ib] = std::mismatch(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end());
    if (ia == a.bytes.end() && ib == b.bytes.end())
        return std::nullopt;
    return static_cast<std::size_t>(ia - a.bytes.begin());
}

void showSide(std::ostream &out, const char *label, const Trace &t, const Stream &s, std::size_t offset)
{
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
