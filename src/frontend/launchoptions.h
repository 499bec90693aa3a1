#pragma once

// What a launch that finds its ports served by a running veclan makes of its own command line.
// The running program takes an image from it and nothing else: options that shape a run of its
// own (a trace, watching, repeating, the desktop's progress, another address) would be dropped
// in silence, so such a launch hands nothing over and says which ones stood in the way. A plain
// hand-over says what went where, to the person at a terminal.

#include "frontend/commandline.h"

#include <QString>
#include <QStringList>

#include <array>

namespace veclan {

using ServedPorts = std::array<int, 3>;   // P5, P6, P7 of the running veclan

// The options of the command line, as typed ("--trace"), that the veclan serving these ports
// would not take over, in the order given. --listen counts when the running veclan does not
// listen on that address: one that already does serves what the launch asks for.
QStringList optionsNotTakenOver(const Options &options, const ServedPorts &ports);

// "--trace, --watch and --repeat cannot be handed to the veclan serving 30360, 30361, 30362; ...".
QString notTakenOverLine(const QStringList &options, const ServedPorts &ports);

// "game.rom handed to the veclan serving 30360, 30361, 30362" (rom as given; empty: none).
QString handedOverLine(const QString &rom, const ServedPorts &ports);

// Says handedOverLine on standard error when a person reads it there: a terminal. A script
// learns the hand-over from the status, and reads its standard error for what went wrong.
void tellOfHandOver(const QString &rom, const ServedPorts &ports);

} // namespace veclan
