#pragma once

// The three port servers, P5, P6 and P7, and the one place that decides when the engine's
// sends reach the system. A send must fail where the engine makes it: a connection that the
// loop's last wait reported broken fails on that very send, before any of its bytes go. The
// bytes of consecutive sends to the same connection join into one run, which costs one system
// call and is handed over before any send to another port (the machine reads P6 the moment a
// strobe arrives on P5), when the sender hands it over (before its state moves on) and at the
// end of the turn (one event handler). Handing each send over at once would split a frame's
// strobes into several segments, and a machine that wakes between them answers in several.

#include "engine/portsink.h"
#include "net/portserver.h"

#include <QHostAddress>
#include <QPointer>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace veclan {

class PortSet {
public:
    // The servers' ports until a Start gives them the numbers of the port edits.
    explicit PortSet(const std::array<std::int32_t, 3> &ports = {0, 0, 0});
    ~PortSet();
    PortSet(const PortSet &) = delete;
    PortSet &operator=(const PortSet &) = delete;

    // 0 for P5, 1 for P6, 2 for P7.
    PortServer &server(int index) { return *servers_[static_cast<std::size_t>(index)]; }

    void setListenAddress(const QHostAddress &address);

    // The bytes, in order, to the port's first connection. Throws Error("List index out of
    // bounds (0)") when the port has none; sends nothing when that one is no longer connected.
    // A failing hand-over, of these bytes or of an earlier run, runs the connection's
    // disconnect event inside this call and then throws Error("Windows socket error: ...").
    void send(Port port, std::span<const std::uint8_t> bytes);
    // `times` sends of the same bytes, joined in one step.
    void sendRepeated(Port port, std::span<const std::uint8_t> bytes, int times);
    // Hands the run to the system now, failing as send() does.
    void handOver();
    // Ends the turn: hands the last run to the system, failing as send() does.
    void endTurn();

    void closeAll();

    // Who follows the wire: told of every send here, and by the servers of everything else.
    void setTap(WireTap *tap);

private:
    PortConnection *first(Port port) const
    {
        return servers_[static_cast<std::size_t>(static_cast<int>(port) - static_cast<int>(Port::P5))]->first();
    }
    // The connection that takes a send to the port, with the earlier run handed over first;
    // nullptr when the bytes go nowhere. Throws as send() does.
    PortConnection *target(Port port, std::span<const std::uint8_t> bytes);
    // "List index out of bounds (0)": out of the way of every send that finds its client.
    [[noreturn, gnu::cold, gnu::noinline]] void failWithoutClient(Port port);

    std::array<std::unique_ptr<PortServer>, 3> servers_;
    // The connection whose joined bytes wait for the next hand-over.
    QPointer<PortConnection> run_;
    WireTap *tap_ = nullptr;
};

} // namespace veclan
