#pragma once

// One program per set of ports. A veclan that serves three ports opens a hand-over point: a local
// socket of its user named after the ports. A later launch on the same ports, by a double click
// on another image say, finds it, hands over the absolute path of its image (or none) and ends,
// while the first loads the image as if it had been dropped and comes to the front. The launch
// waits for the load: it ends with status 0 once the image is loaded, and with status 1 and the
// reason when it is not (a missing file, a damaged archive). A --once launch hands nothing over:
// a script that runs it waits for a transfer of its own, so it fails instead, as a port in use
// would make it fail.
//
// What goes over the point is one line each way. The launch sends its path's bytes
// percent-encoded (every byte but letters, digits and "-._~/" as %XX), so that a path carries
// any byte, a line end too, and arrives as it was; an empty line hands over nothing. The program
// answers "ok" for nothing to load, "loaded" once the image is in, or "not loaded: " and the
// reason, percent-encoded as well.
//
// Two launches at once on the same ports must not both start serving: a launch holds the lock
// file of the folder of the points (veclan-UID.lock) from the moment it looks for a point until
// its own servers have settled and its point is open, so the other looks only then, and finds
// the first one serving. The lock goes with the process, however it ends.
//
// The point follows the ports being served, not those of the command line: it is taken anew
// whenever the servers open (at the start and at each Start, for the ports that opened, so a port
// typed into the window counts and one that failed does not), and given up when they close (Stop,
// the close query) and at the end. It is named after the port numbers served, 0 standing for a
// server that is not open, which no launch names: a veclan that serves only some of its ports
// takes no hand-over, but is still found. A launch on ports of which a running veclan serves some,
// but not all three as given, is told so and runs on its own.
//
// The points live where only their user can reach them: in $XDG_RUNTIME_DIR, or else in a folder
// veclan-UID of the user's own that veclan makes in the folder for temporary files ($TMPDIR, or
// /tmp). A folder that is not a real folder of this user closed to everybody else (made by another
// user first, a symbolic link, open to others), or a $TMPDIR that names no folder, is not used at
// all: the launch says so and runs on its own without a point.
// The point of a program that crashed (a socket file of ours nobody listens on) is removed and
// opened anew; one that does not answer in time is left alone, and the launch runs on its own.
// A port text of 0 (any free port) names no point to look for, so such a launch hands nothing
// over. Both ends still check that the other runs as the same user.

#include "frontend/commandline.h"

#include <QLocalServer>
#include <QObject>

#include <QPointer>

#include <array>
#include <functional>
#include <map>
#include <optional>

class QLocalSocket;

namespace veclan {

class ControllerThread;

class HandOver : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Serving,      // this program runs: it serves the ports (with a point, if it could open one)
        HandedOver,   // another veclan serves these ports and loaded the image: end with status 0
        Failed,       // another veclan holds the point and this launch cannot use it, or did not
                      // load the image: the reason is printed, end with status 1
    };

    // Bounds on what one connection to the point may take of the running program: its line (a
    // path of the longest the system takes, each byte encoded in three, and its line end), the
    // time to send it, and how many connections are served at once.
    static constexpr qsizetype kMaxLine = 3 * 4096 + 1;
    static constexpr int kClientMs = 2000;
    static constexpr int kMaxClients = 8;

    // Who loads what a launch hands over: it starts the load and returns its number
    // (ControllerThread::load), 0 when there is nothing to load; the launch is told the load's
    // outcome once the controller that follow() was given tells it.
    using Taker = std::function<quint64(const QString &path)>;

    explicit HandOver(QObject *parent = nullptr);
    ~HandOver() override;

    // Run before the front end is made: hands over to a veclan that serves these very ports, or
    // tells of one that serves some of them.
    Outcome claim(const Options &options);
    // From now on the point follows the ports that the controller serves, once the events of a
    // Start or a Stop are in, and launches are told the outcomes of its loads.
    void follow(const ControllerThread &controller);
    // Without a taker, a launch is told only that its path has arrived (received()).
    void setTaker(Taker take) { take_ = std::move(take); }

    // The point's socket for the three port texts, in the folder of the points; empty when a
    // port is 0 or no number. Nothing is made or checked.
    static QString pointName(const std::array<QString, 3> &portTexts);

signals:
    // A later launch handed this over: the absolute path of its image, or empty for none.
    void received(const QString &path);

private:
    enum class Handing { Taken, NotLoaded, Held, NoAnswer, NobodyThere, NoPoint, Foreign, NotASocket };
    using Ports = std::array<int, 3>;   // P5, P6, P7; 0 for none

    // Hands the path over, or with none only finds out whether a veclan holds the point. Why the
    // image was not loaded goes to *reason.
    static Handing handTo(const QString &name, const std::optional<QString> &path, QString *reason = nullptr);
    static Ports portsOf(const std::array<QString, 3> &portTexts);
    static QString servedPointName(const Ports &ports);
    bool folderUsable(const QString &folder);
    // Waits for the lock of the folder of the points; false when another launch holds it past
    // the bound.
    bool lockLaunches(const QString &folder);
    void unlockLaunches();
    void answer(QLocalSocket *socket, const QByteArray &line);
    void tellOutcome(quint64 load, const QByteArray &line);
    void tellOfPartlyServedPorts(const Ports &wanted);
    // Listens at the point for the ports served now (wanted; empty for none), and nowhere else.
    void takePoint(const QString &wanted);
    void accept();
    void serve(QLocalSocket *socket);

    QLocalServer server_;
    Taker take_;
    // The launches waiting for the outcome of their load, by the load's number.
    std::map<quint64, QPointer<QLocalSocket>> waiting_;
    int lock_ = -1;
    enum class Folder { Unchecked, Usable, Unusable } folder_ = Folder::Unchecked;
    QString leftAlone_;   // the point of the command line's ports, found held by no veclan of ours
};

} // namespace veclan
