#include "headless/terminalstyle.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace veclan {

namespace {

// NO_COLOR counts when it is set to anything but the empty text (no-color.org).
bool noColourAsked()
{
    const char *value = std::getenv("NO_COLOR");
    return value && *value;
}

bool dumbTerminal()
{
    const char *term = std::getenv("TERM");
    return term && std::strcmp(term, "dumb") == 0;
}

} // namespace

TerminalStyle TerminalStyle::of(std::FILE *stream)
{
    TerminalStyle style;
    if (::isatty(::fileno(stream)) != 1 || dumbTerminal())
        return style;
    style.cursorControl = true;
    style.colour = !noColourAsked();
    return style;
}

} // namespace veclan
