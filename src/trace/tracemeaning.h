#pragma once

// The meaning of one line of a wire trace, built while its bytes are followed, one byte at a
// time: pieces joined by "; ". A count that goes on from the one before merges with it ("acks
// 5..43"), and what is said about one frame gathers behind its number ("frame 2: data frame 0
// of block 0 at image offset 0, tag 05"). Counting a byte allocates nothing: a load counts
// every one of its hundred thousand strobes and acknowledgements.

#include <string>
#include <string_view>
#include <vector>

namespace veclan::trace {

class Meaning {
public:
    // "ack 5" or "acks 5..43", followed by suffix and, when of is not negative, by it:
    // count("strobe", "strobes", 7, " of frame ", 2) gives "strobe 7 of frame 2". The texts must
    // outlive the meaning (literals).
    void count(const char *one, const char *many, long n, const char *suffix = "", long of = -1);
    // A piece of its own, unless it repeats the one before.
    void say(const std::string &text);
    // Adds to the piece before: "ack 43, completing frame 1".
    void add(const std::string &text);
    // A part of what is said about the frame: "frame 2: part, part".
    void frame(long number, const std::string &part);
    // A counted part of the frame: "image 96..127", one byte at a time.
    void frameRange(long number, const char *what, long n);
    // The text, and a fresh start.
    std::string take();

private:
    struct Piece {
        enum class Kind { Count, Text, Frame } kind = Kind::Text;
        const char *one = "";
        const char *many = "";
        const char *suffix = "";
        long of = -1;
        long from = 0;
        long to = 0;
        std::string text;
        std::string extra;
        long frame = 0;
        std::vector<Piece> parts;
    };

    static bool continues(const Piece &p, const char *one, long n, const char *suffix, long of);
    static Piece counted(const char *one, const char *many, long n, const char *suffix, long of);
    static std::string textOf(const Piece &p);
    Piece &frameOf(long number);

    std::vector<Piece> pieces_;
};

} // namespace veclan::trace
