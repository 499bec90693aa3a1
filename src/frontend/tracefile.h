#pragma once

// The wire trace of --trace, opened where the run begins: after a hand-over has been ruled out,
// so that a launch that only hands its image over leaves the running one's trace alone.

#include "frontend/commandline.h"

#include <memory>

namespace veclan {

class TraceWriter;

// The trace of the options; nothing when they ask for none, or when its file cannot be written,
// which standard error is told in one line. A trace never takes the place of a file that is not
// one: a file of the name that is the image (`--trace game.rom game.rom`), or that exists with
// something else in it (`--trace game.rom`, the trace's name forgotten), is refused, and left
// as it is. An empty file, a device, a pipe and an earlier trace are written over.
std::unique_ptr<TraceWriter> openTrace(const Options &options);

} // namespace veclan
