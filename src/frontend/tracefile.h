#pragma once

// The wire trace of --trace, opened where the run begins: after a hand-over has been ruled out,
// so that a launch that only hands its image over leaves the running one's trace alone.

#include "frontend/commandline.h"

#include <memory>

namespace veclan {

class TraceWriter;

// The trace of the options; nothing when they ask for none, or when its file cannot be written,
// which standard error is told in one line.
std::unique_ptr<TraceWriter> openTrace(const Options &options);

} // namespace veclan
