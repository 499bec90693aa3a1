#pragma once

// A port server's read handler made of a function that takes one received byte per call, as
// the controller's input events do; it stops at the end of the connection, as they do.

#include "net/portconnection.h"

#include <cstdint>
#include <functional>
#include <span>
#include <utility>

namespace veclan::test {

inline PortConnection::ReadHandler byteByByte(std::function<void(PortConnection *, std::uint8_t)> take)
{
    return [take = std::move(take)](PortConnection *c, std::span<const std::uint8_t> bytes) {
        std::size_t n = 0;
        while (n < bytes.size() && c->canSend())
            take(c, bytes[n++]);
        return n;
    };
}

} // namespace veclan::test
