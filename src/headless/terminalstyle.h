#pragma once

// What a stream may carry besides plain text. Attributes (bold, colour) only on a terminal,
// and not when the user asks for none with NO_COLOR or the terminal cannot show them
// (TERM=dumb); the progress line's carriage return and line erase only on a terminal that is
// not dumb. Files and pipes get plain text.

#include <cstdio>

namespace veclan {

struct TerminalStyle {
    bool colour = false;
    bool cursorControl = false;

    // From the stream's descriptor and the environment as it is now.
    static TerminalStyle of(std::FILE *stream);
};

} // namespace veclan
