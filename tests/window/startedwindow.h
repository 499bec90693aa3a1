#pragma once

// The window as the program makes it: the start-up attaches the controller, the watch over its
// transfers and the automation, and ends them before the window goes.

#include "frontend/startup.h"
#include "window/lvsmain.h"

namespace veclan::test {

class StartedWindow : public TLvs_Form {
public:
    explicit StartedWindow(const Options &options = Options())
        : TLvs_Form(nullptr, options), startup_(*this, options)
    {
    }

private:
    Startup startup_;
};

} // namespace veclan::test
