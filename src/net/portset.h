#pragma once

// The three port servers, P5, P6 and P7, and the one place that decides when the engine's
// sends reach the system. A send must fail where the engine makes it: at the first send to a
// connection in a turn (one event handler) the system is asked at once whether the connection
// still takes bytes, so that one it already knows to be broken fails on that very send. The
// bytes of that send and of those that follow it to the same connection join into one run,
// which costs one system call and is handed over before any send to another port (the machine
// reads P6 the moment a strobe arrives on P5) and at the end of the turn. Handing the first
// send over at once would cost no more calls, but it splits a frame's strobes into two
// segments, and a machine that wakes between them answers in two.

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
    PortSet();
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
    // Ends the turn: hands the last run to the system, failing as send() does.
    void endTurn();

    void closeAll();

private:
    void handOverRun();

    std::array<std::unique_ptr<PortServer>, 3> servers_;
    // The connection whose joined bytes wait for the next hand-over.
    QPointer<PortConnection> run_;
    // Per port, the connection that has had its first send of this turn. Only compared,
    // never followed: a connection is deleted only between turns.
    std::array<const PortConnection *, 3> sentThisTurn_{};
};

} // namespace veclan
