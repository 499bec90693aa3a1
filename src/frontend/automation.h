#pragma once

// What both front ends do beyond the operator's clicks: load the image named on the command
// line, load dropped or typed paths as if chosen in the dialog, load a rebuilt image again
// (--watch), open the image again after each finished transfer so that the machine's next reset
// loads it once more (--repeat), and end the program after the first finished transfer (--once),
// or, with --once, as soon as it cannot succeed: a server that does not open, or an image of the
// command line that is not taken. The reason then goes to standard error and the exit status is
// 1. Without --once a server that does not open has its reason told there all the same. With
// --watch, an image of the command line that does not exist yet is waited for.

#include "core/reason.h"
#include "frontend/commandline.h"
#include "frontend/romwatcher.h"

#include <QHash>
#include <QObject>

#include <functional>

namespace veclan {

class ControllerThread;

class Automation : public QObject {
    Q_OBJECT
public:
    // quit ends the program through its close query; it is called from the event loop, after
    // the event that finished the transfer has been told.
    Automation(ControllerThread &controller, const Options &options, std::function<void()> quit,
               QObject *parent = nullptr);

    // Runs once the servers have started: the image of the command line, if any.
    void loadInitial();
    // One load, as if the operator had chosen path (nothing: as if the dialog was cancelled).
    // The load's number, which the controller's imageLoaded or imageRefused carries.
    quint64 load(std::optional<QString> path);

    // What the program should end with: 0, or 1 once --once has found it cannot succeed.
    int exitStatus() const { return exitStatus_; }

    // Where the remarks go, each one line without the program's name; standard error by default.
    void setRemarks(std::function<void(const QString &)> say) { say_ = std::move(say); }

private:
    bool awaitImage();
    void onTransferFinished();
    void loadAgain();
    void onServerFailed(int index, const QString &port, const QString &reason);
    void onImageRefused(quint64 load, const Reason &reason);
    void tellOfUnreadableFile(quint64 load, const Reason &reason);
    void fail(const QString &reason);
    void quitSoon();

    ControllerThread &controller_;
    Options options_;
    std::function<void()> quit_;
    std::function<void(const QString &)> say_;
    RomWatcher watcher_;
    bool quitting_ = false;
    quint64 initialLoad_ = 0;   // the number of the command line's load; 0 for none
    bool awaitingInitial_ = false;   // --watch: the command line's image is not there yet
    QString lastImage_;         // the path of the last image taken, for --repeat
    QHash<quint64, QString> asked_;   // the paths of loads still under way, by their numbers
    int exitStatus_ = 0;
};

} // namespace veclan
