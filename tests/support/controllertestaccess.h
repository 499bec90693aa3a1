#pragma once

// What a test may reach inside a Controller and no front end may: its state, its engine, its
// servers, a read handler run by hand, and the send beneath every send of the engine, for a
// test that breaks a connection between two sends of one handler.

#include "core/controller.h"

namespace veclan {

class ControllerTestAccess {
public:
    static ControllerState &state(Controller &c) { return c.state_; }
    static Engine &engine(Controller &c) { return c.engine_; }
    static PortServer &server(Controller &c, int index) { return c.ports_.server(index); }
    // The read handler of the server with the given index, as the input event of one
    // received zero byte runs it.
    static void clientRead(Controller &c, int index, PortConnection &connection)
    {
        const std::uint8_t zero = 0;
        c.clientRead(index, connection, {&zero, 1});
    }
    // The controller's own sends, for a subclass that puts something before them.
    static void sendToPort(Controller &c, Port port, std::span<const std::uint8_t> bytes)
    {
        c.Controller::sendToPort(port, bytes);
    }
    static void joinToPort(Controller &c, Port port, std::span<const std::uint8_t> bytes)
    {
        c.Controller::joinToPort(port, bytes);
    }
    static void sendRepeated(Controller &c, Port port, std::span<const std::uint8_t> bytes, int times)
    {
        c.Controller::sendRepeated(port, bytes, times);
    }
};

} // namespace veclan
