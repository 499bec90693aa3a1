#pragma once

// How a load ends when it is not a complete, correct one. The exit status tells a script which
// kind of failure it was; the message tells a person where it happened.

#include "probe/translate.h"

#include <string>
#include <utility>

namespace veclan::probe {

enum ExitStatus : int {
    kExitOk = 0,
    kExitViolation = 1,   // the controller broke the protocol
    kExitUsage = 2,       // the command line (or the output file) is unusable
    kExitUnreachable = 3, // no controller there, or it stopped answering
};

struct Failure {
    int status;
    std::string message;
};

[[noreturn]] inline void violation(std::string what)
{
    throw Failure{kExitViolation, arg(tr("protocol violation: %1"), {what})};
}

[[noreturn]] inline void unreachable(std::string what)
{
    throw Failure{kExitUnreachable, std::move(what)};
}

} // namespace veclan::probe
