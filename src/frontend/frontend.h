#pragma once

// What both front ends do between main() and their event loop: name the application, parse the
// command line and answer --help, --version and bad input, so that the window module and the
// headless program behave alike.

#include "frontend/commandline.h"

#include <optional>

namespace veclan {

// Names the application and parses its command line. Returns the options to run with, or,
// when the program is to end at once, nothing and the exit status in *status (0 after --help
// or --version, 2 after a bad command line, told in one line). A QCoreApplication must exist.
std::optional<Options> startFrontEnd(int *status);

} // namespace veclan
