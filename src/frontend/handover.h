#pragma once

// One program per set of ports. The first veclan on three given ports opens a hand-over point: a
// local socket of its user named after the ports. A later launch on the same ports, by a double
// click on another image say, finds it, hands over the absolute path of its image (or none) and
// ends, while the first loads the image as if it had been dropped and comes to the front. A
// --once launch hands nothing over: a script that runs it waits for a transfer of its own, so it
// fails instead, as a port in use would make it fail.
//
// The points live where only their user can reach them: in $XDG_RUNTIME_DIR, or else in a folder
// veclan-UID of the user's own that veclan makes in the folder for temporary files. A folder that
// is not a real folder of this user closed to everybody else (made by another user first, a
// symbolic link, open to others) is not used at all: the launch runs on its own without a point.
// The point of a program that crashed (a socket file of ours nobody listens on) is removed and
// opened anew; one that does not answer in time is left alone, and the launch runs on its own.
// Port 0 means any free port, which never clashes, so a program with one opens no point.
// Both ends still check that the other runs as the same user.

#include "frontend/commandline.h"

#include <QLocalServer>
#include <QObject>

#include <array>
#include <optional>

class QLocalSocket;

namespace veclan {

class HandOver : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Serving,      // this program runs: it serves the ports (with a point, if it could open one)
        HandedOver,   // another veclan serves these ports and took the image: end with status 0
        Failed,       // another veclan holds the point and this launch cannot use it: the reason
                      // is printed, end with status 1
    };

    // Bounds on what one connection to the point may take of the running program: its line (a
    // path and its line end), the time to send it, and how many connections are served at once.
    static constexpr qsizetype kMaxLine = 4096 + 1;
    static constexpr int kClientMs = 2000;
    static constexpr int kMaxClients = 8;

    explicit HandOver(QObject *parent = nullptr);

    // Run before the servers open.
    Outcome claim(const Options &options);

    // The point's socket for the three port texts, in the folder of the points; empty when a
    // port is 0 or no number. Nothing is made or checked.
    static QString pointName(const std::array<QString, 3> &portTexts);

signals:
    // A later launch handed this over: the absolute path of its image, or empty for none.
    void received(const QString &path);

private:
    enum class Handing { Taken, Held, NoAnswer, NobodyThere, NoPoint, Foreign, NotASocket };
    // Hands the path over, or with none only finds out whether a veclan holds the point.
    static Handing handTo(const QString &name, const std::optional<QString> &path);
    void accept();
    void serve(QLocalSocket *socket);

    QLocalServer server_;
};

} // namespace veclan
