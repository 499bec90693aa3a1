#pragma once

// What the port layer tells whoever follows the wire (the trace): each connect, each run of
// bytes received and each send, each close and each failure, the moment it happens, on the
// controller's thread. The calls must return at once and never throw; the port layer makes them
// only when a tap is set, so without one the wire costs nothing more.

#include "engine/portsink.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace veclan {

// A port's connection: numbered from 1 in the order the port's clients connected; 0 for none.
struct WireId {
    Port port = Port::P5;
    std::uint64_t connection = 0;
};

class WireTap {
public:
    virtual ~WireTap() = default;

    // listed: the port's clients, this one included; more than one makes it an extra client.
    virtual void connected(const WireId &id, std::uint16_t peerPort, int listed) = 0;
    // The peer closed the connection or it broke: its disconnect event.
    virtual void disconnected(const WireId &id) = 0;
    // The controller closed it without an event (Stop, the end).
    virtual void closed(const WireId &id) = 0;
    virtual void received(const WireId &id, std::span<const std::uint8_t> bytes) = 0;
    // One send of the engine; only the first `kept` bytes reach the system's queue.
    virtual void sent(const WireId &id, std::span<const std::uint8_t> bytes, std::size_t kept) = 0;
    // `times` sends of the same bytes in a row, every byte of them kept.
    virtual void sentRepeated(const WireId &id, std::span<const std::uint8_t> bytes, int times)
    {
        for (int i = 0; i < times; ++i)
            sent(id, bytes, bytes.size());
    }
    // A failure that ended a handler or was shown to the operator.
    virtual void failed(const WireId &id, std::string_view message) = 0;
    // A handler has ended: what it did may now be written.
    virtual void endTurn() = 0;
};

} // namespace veclan
