#pragma once

// What a test may do to a ControllerThread and no front end may: run a function on the
// controller's thread, with the controller, and wait until it has run.

#include "core/controllerthread.h"

#include <functional>

namespace veclan {

class ControllerThreadTestAccess {
public:
    static void inspect(ControllerThread &thread, const std::function<void(Controller &)> &fn) { thread.inspect(fn); }
};

} // namespace veclan
