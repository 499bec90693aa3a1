#pragma once

// Whether a window could open here, found out before any Qt GUI library is loaded: Qt aborts
// the program when the display it picks cannot be opened, so the program asks first and runs
// headless instead. Plain POSIX; the X library is loaded only to ask.

#include <string>

namespace veclan {

struct DisplayCheck {
    bool usable = false;
    // Why not, for the note on standard error: "no display found", "cannot open display :99".
    std::string problem;

    // From QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY as they are now.
    static DisplayCheck run();
};

} // namespace veclan
