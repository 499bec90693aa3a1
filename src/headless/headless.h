#pragma once

// The front end without a window: the same controller and handlers, with the operator channels
// on the terminal and commands on standard input.

#include "frontend/commandline.h"

namespace veclan {

// Runs the controller until a quit command, SIGINT, SIGTERM or SIGHUP, or until --once is
// done; returns the exit status.
int runHeadless(const Options &options);

} // namespace veclan
