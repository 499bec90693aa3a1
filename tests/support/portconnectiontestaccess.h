#pragma once

// What a test may do to a connection and no sender may: hand bytes to the system directly,
// past the port set's runs, to fill the connection's backlog to its bound.

#include "net/portconnection.h"

#include <span>

namespace veclan {

class PortConnectionTestAccess {
public:
    static qint64 write(PortConnection &c, std::span<const std::uint8_t> bytes) { return c.write(bytes); }
};

} // namespace veclan
