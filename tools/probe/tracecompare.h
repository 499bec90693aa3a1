#pragma once

// Two traces of one load, one from each side (veclan's --trace and the probe's), lined up:
// every connection's bytes in each direction as one stream, which the two sides must agree on
// byte for byte however the system cut them into reads and sends; times and meanings may
// differ. Shows where the streams first part, with the line of each file that holds the byte.

#include <iosfwd>
#include <string>

namespace veclan::probe {

// The exit status: 0 when every stream that both traces have is the same, 1 at a difference,
// 2 when a file cannot be read or holds something that is no trace line.
int compareTraces(const std::string &a, const std::string &b, std::ostream &out, std::ostream &err);

} // namespace veclan::probe
