/*
 * Builds watch, controller and automation, each from the one before, and attaches them to the
 * front end.
 */
#include "frontend/startup.h"

#include "frontend/frontendinterface.h"

namespace veclan {

Startup::Startup(FrontEnd &frontEnd, const Options &options)
    : frontEnd_(frontEnd),
      watch_(frontEnd.channels()),
      controller_(watch_),
      automation_(controller_, options, [&frontEnd] { frontEnd.quit(); })
{
    watch_.follow(controller_);
    controller_.setListenAddress(options.listen);
    frontEnd.attach(controller_, watch_, automation_);
}

Startup::~Startup()
{
    // Runs before the members are destroyed, so detach() is called while they still exist.
    frontEnd_.detach();
}

} // namespace veclan
