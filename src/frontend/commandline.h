#pragma once

// The command line: `veclan [options] [ROM]`. Parsing never exits the program by itself, so
// main decides how to answer --help, --version and bad input.

#include "core/defaultports.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <array>

namespace veclan {

struct Options {
    std::array<QString, 3> portTexts{QString::number(kDefaultPorts[0]), QString::number(kDefaultPorts[1]),
                                     QString::number(kDefaultPorts[2])};
    QHostAddress listen{QHostAddress::AnyIPv4};
    QString rom;          // loaded after the servers have started, when not empty
    bool headless = false;
    bool watch = false;
    bool once = false;
    // After each finished transfer the image is opened again, ready for the machine's next reset.
    bool repeat = false;
    // The window's transfer progress on the desktop and its notification at the end; off with
    // --no-notify. Without a window there is neither.
    bool notify = true;
    QString trace;        // the wire trace's file, "-" for standard error; empty: none
    // The options named on the command line, without their dashes ("trace"), in order.
    QStringList named;
};

struct ParsedCommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    Options options;
    QString error;        // one line, for Action::Error
    QString helpText;     // the usage, for Help and Error
};

ParsedCommandLine parseCommandLine(const QStringList &arguments);

} // namespace veclan
