/*
 * Gathers remarks as a list of pieces and turns them into text only when take() is called, which
 * also empties the list. A new remark is compared with the last piece alone: a count one higher
 * widens its range, a repeated text is dropped, and a part about the same frame joins that frame's
 * piece. Anything else opens a new piece, so the order of the calls shapes the text.
 */
#include "trace/tracemeaning.h"

#include <cstring>

namespace veclan::trace {

// A count that add() has extended is closed. After "ack 43, completing frame 1", ack 44 opens a
// new piece, so the addition stays with the number it was said about.
bool Meaning::continues(const Piece &p, const char *one, long n, const char *suffix, long of)
{
    // The texts are literals: the same one is mostly the same pointer, which spares the compare.
    return p.kind == Piece::Kind::Count && p.extra.empty() && p.to + 1 == n && p.of == of
        && (p.one == one || std::strcmp(p.one, one) == 0) && (p.suffix == suffix || std::strcmp(p.suffix, suffix) == 0);
}

Meaning::Piece Meaning::counted(const char *one, const char *many, long n, const char *suffix, long of)
{
    Piece p;
    p.kind = Piece::Kind::Count;
    p.one = one;
    p.many = many;
    p.suffix = suffix;
    p.of = of;
    p.from = p.to = n;
    return p;
}

void Meaning::count(const char *one, const char *many, long n, const char *suffix, long of)
{
    if (!pieces_.empty() && continues(pieces_.back(), one, n, suffix, of)) {
        pieces_.back().to = n;
        return;
    }
    pieces_.push_back(counted(one, many, n, suffix, of));
}

void Meaning::say(const std::string &text)
{
    if (!pieces_.empty() && pieces_.back().kind == Piece::Kind::Text && pieces_.back().text == text)
        return;
    Piece p;
    p.text = text;
    pieces_.push_back(std::move(p));
}

void Meaning::add(const std::string &text)
{
    if (pieces_.empty())
        say(text);
    else
        pieces_.back().extra += ", " + text;
}

// The reference points into pieces_ and holds only until the next piece is pushed, so callers use
// it at once.
Meaning::Piece &Meaning::frameOf(long number)
{
    if (pieces_.empty() || pieces_.back().kind != Piece::Kind::Frame || pieces_.back().frame != number) {
        Piece p;
        p.kind = Piece::Kind::Frame;
        p.frame = number;
        pieces_.push_back(std::move(p));
    }
    return pieces_.back();
}

void Meaning::frame(long number, const std::string &part)
{
    Piece &f = frameOf(number);
    if (f.parts.empty() || f.parts.back().kind != Piece::Kind::Text || f.parts.back().text != part) {
        Piece p;
        p.text = part;
        f.parts.push_back(std::move(p));
    }
}

void Meaning::frameRange(long number, const char *what, long n)
{
    Piece &f = frameOf(number);
    // The suffix and of given here must match those passed to counted below, or no range would
    // ever grow.
    if (!f.parts.empty() && continues(f.parts.back(), what, n, "", -1)) {
        f.parts.back().to = n;
        return;
    }
    f.parts.push_back(counted(what, what, n, "", -1));
}

// A count from 1 to 39 with suffix " of frame " and of 1 gives "strobes 1..39 of frame 1". A frame
// calls this again for its parts, which are texts and counts, so the recursion goes one level
// deep.
std::string Meaning::textOf(const Piece &p)
{
    switch (p.kind) {
    case Piece::Kind::Text:
        return p.text + p.extra;
    case Piece::Kind::Count: {
        std::string text = p.from == p.to ? std::string(p.one) + " " + std::to_string(p.from)
                                          : std::string(p.many) + " " + std::to_string(p.from) + ".."
                                                + std::to_string(p.to);
        text += p.suffix;
        if (p.of >= 0)
            text += std::to_string(p.of);
        return text + p.extra;
    }
    case Piece::Kind::Frame:
        break;
    }
    std::string text = "frame " + std::to_string(p.frame) + ":";
    for (std::size_t i = 0; i < p.parts.size(); ++i)
        text += (i == 0 ? " " : ", ") + textOf(p.parts[i]);
    return text;
}

std::string Meaning::take()
{
    std::string text;
    for (const Piece &p : pieces_) {
        if (!text.empty())
            text += "; ";
        text += textOf(p);
    }
    // clear() keeps the vector's storage, which the next line's pieces use again.
    pieces_.clear();
    return text;
}

} // namespace veclan::trace
