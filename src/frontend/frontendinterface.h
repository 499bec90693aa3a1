#pragma once

// What either front end gives the run: its operator channels, and what it does at each step of
// the start and the end. The start-up gives it the controller and the automation in return.

#include <QString>
#include <QtGlobal>

namespace veclan {

class Automation;
class ControllerThread;
class OperatorChannels;
class TransferWatch;

// What a front end brings to the run: its channels, and what it does at each step.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // Where the controller tells the operator what happens.
    virtual OperatorChannels &channels() = 0;
    // The start-up's controller, the watch over its transfers and the automation, given once,
    // before create(); they end before the front end does.
    virtual void attach(ControllerThread &controller, TransferWatch &watch, Automation &automation) = 0;
    // Before the controller ends: what the front end made on it and wants to hear nothing more
    // from goes now, before the controller's last events are applied.
    virtual void detach() {}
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

} // namespace veclan
