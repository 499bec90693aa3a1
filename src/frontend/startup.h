#pragma once

// What either front end runs on, made once for it at start: the watch over transfers between
// the controller and the front end's channels, the controller on its thread, listening where
// the command line asks, and the automation of the command line. Made after the front end and
// ended before it, so that the controller's last events reach channels that still stand.

#include "frontend/automation.h"
#include "frontend/transferwatch.h"
#include "core/controllerthread.h"

namespace veclan {

class FrontEnd;

class Startup {
public:
    // Attaches what it made to frontEnd, whose quit ends the program when the automation says so.
    Startup(FrontEnd &frontEnd, const Options &options);
    ~Startup();
    Startup(const Startup &) = delete;
    Startup &operator=(const Startup &) = delete;

    ControllerThread &controller() { return controller_; }
    Automation &automation() { return automation_; }

private:
    FrontEnd &frontEnd_;
    TransferWatch watch_;
    ControllerThread controller_;
    Automation automation_;
};

} // namespace veclan
