#pragma once

// The run of either front end, from the hand-over to the end of its event loop: a later launch
// on ports that a veclan already serves hands its image over and ends; otherwise the front end
// is made, the start-up gives it the controller and the automation, termination signals and
// hand-overs are wired to it, its servers start (and the hand-over point follows them from then
// on), the image of the command line loads, and the event loop runs until the front end quits.

#include "frontend/commandline.h"
#include "frontend/frontendinterface.h"

#include <functional>
#include <memory>

namespace veclan {

using FrontEndMaker = std::function<std::unique_ptr<FrontEnd>()>;

// Returns the exit status. A QCoreApplication (or QApplication) must exist.
int runSession(const Options &options, const FrontEndMaker &make);

} // namespace veclan
