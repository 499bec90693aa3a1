#pragma once

// The probe's three connections to the controller, one per emulated port, as the emulator
// holds them. Plain POSIX sockets: non-blocking after the connect, so that a read takes what
// has arrived and no more, and one poll() waits on all three.

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veclan::probe {

enum class Port { P5 = 0, P6 = 1, P7 = 2 };

class ProbeTrace;

const char *portName(Port port);

// Whether a connected TCP socket is joined to itself: a connect to a port of this machine that
// nothing listens on can get that very port as its own, and TCP's simultaneous open then
// connects the socket to itself, holding the port the controller is about to listen on.
bool connectedToItself(int fd);

class PortLink {
public:
    PortLink(std::string host, std::array<std::uint16_t, 3> ports,
             std::chrono::milliseconds timeout);
    ~PortLink();
    PortLink(const PortLink &) = delete;
    PortLink &operator=(const PortLink &) = delete;

    // P5, P6 and P7 in this order, as an emulator brings its ports up; each is tried again
    // while it is refused, up to the timeout. Throws Failure.
    void connectAll();
    // Closes the port's connection and connects it anew.
    void reconnect(Port port);
    // Sends our end of the stream; the controller's side stays readable.
    void closeWrite(Port port);

    // Waits until one of the ports has input (or its end); false when the timeout passed first.
    bool wait(std::array<bool, 3> &readable);
    // Appends what has arrived on the port, without waiting. Returns false at the stream's end.
    bool readAvailable(Port port, std::vector<std::uint8_t> &into);
    void send(Port port, std::span<const std::uint8_t> bytes);

    // Whoever writes down what goes over the connections (--trace); nullptr for nobody.
    void setTrace(ProbeTrace *trace) { trace_ = trace; }

private:
    int connectOne(Port port);
    std::string where(Port port) const;

    std::string host_;
    std::array<std::uint16_t, 3> ports_;
    std::chrono::milliseconds timeout_;
    std::array<int, 3> fds_{-1, -1, -1};
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65536);
    ProbeTrace *trace_ = nullptr;
    std::array<bool, 3> ended_{};   // the controller's end of the stream has been read
    std::array<bool, 3> closed_{};  // the probe has closed its end
};

} // namespace veclan::probe
