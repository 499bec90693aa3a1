#pragma once

// The run of either front end, from the hand-over to the end of its event loop: a later launch
// on ports that a veclan already serves hands its image over and ends; otherwise the front end
// is made, termination signals and hand-overs are wired to it, its servers start (and the
// hand-over point follows them from then on), the image of the command line loads, and the event
// loop runs until the front end quits.

#include "frontend/commandline.h"

#include <QString>

#include <functional>
#include <memory>

namespace veclan {

class Automation;
class ControllerThread;

// What a front end brings to the run.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    virtual ControllerThread &controller() = 0;
    virtual Automation &automation() = 0;
    // The start: the servers open (the window's create event).
    virtual void create() = 0;
    // After the start and the command line's image: the window shows itself.
    virtual void begin() {}
    // Ends the program through the close query: a termination signal, or --once done.
    virtual void quit() = 0;
    // A later launch on the same ports handed over its image (empty: none). The number of the
    // load it started (ControllerThread::load), whose outcome the launch is told; 0 for none.
    virtual quint64 takeHandOver(const QString &path) = 0;
};

using FrontEndMaker = std::function<std::unique_ptr<FrontEnd>()>;

// Returns the exit status. A QCoreApplication (or QApplication) must exist.
int runSession(const Options &options, const FrontEndMaker &make);

} // namespace veclan
