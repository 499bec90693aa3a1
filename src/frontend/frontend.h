#pragma once

// What the program does before either front end: name the application, read the command line
// once and answer --help, --version and bad input. main reads it and hands the options to the
// front end it picks, the window module among them.

#include "frontend/commandline.h"

#include <optional>

namespace veclan {

// The application's name and version, for each application object the program makes.
void nameApplication();

// Names the application and parses its command line. Returns the options to run with, or,
// when the program is to end at once, nothing and the exit status in *status (0 after --help
// or --version, 2 after a bad command line, told in one line). A QCoreApplication must exist.
std::optional<Options> startFrontEnd(int *status);

} // namespace veclan
