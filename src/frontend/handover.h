#pragma once

// One program per set of ports. The first veclan on three given ports opens a hand-over point: a
// local socket of its user named after the ports. A later launch on the same ports, by a double
// click on another image say, finds it, hands over the absolute path of its image (or none) and
// ends, while the first loads the image as if it had been dropped and comes to the front. The
// point of a program that crashed (a socket file nobody answers on) is removed and opened anew.
// Port 0 means any free port, which never clashes, so a program with one opens no point.
// Both ends check that the other runs as the same user: the folder of the point may be the
// shared one for temporary files, where anybody can make a socket of that name.

#include "frontend/commandline.h"

#include <QLocalServer>
#include <QObject>

#include <array>

namespace veclan {

class HandOver : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Serving,      // this program runs: it serves the ports (with a point, if it could open one)
        HandedOver,   // another veclan serves these ports and took the image: end with status 0
        Failed,       // another veclan holds the point but did not answer: the reason is printed
    };

    explicit HandOver(QObject *parent = nullptr);

    // Run before the servers open.
    Outcome claim(const Options &options);

    // The point's socket for the three port texts, in the user's runtime folder; empty when a
    // port is 0 or no number.
    static QString pointName(const std::array<QString, 3> &portTexts);

signals:
    // A later launch handed this over: the absolute path of its image, or empty for none.
    void received(const QString &path);

private:
    enum class Handing { Taken, NoAnswer, NobodyThere, NoPoint, Foreign };
    static Handing handTo(const QString &name, const QString &path);
    void accept();

    QLocalServer server_;
};

} // namespace veclan
