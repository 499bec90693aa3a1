#pragma once

// The probe's --trace: what went over its three connections, as the machine's side sees it, in
// the lines that veclan's --trace writes from the controller's side (trace/wiretrace.h), so
// that the two files of one load can be laid side by side (--compare). The lines go through
// the C library's buffer and reach the file in large writes, so that tracing hardly changes the
// answer times the probe measures. A write that fails ends the trace, with one line on standard
// error; the load goes on.

#include "trace/wiretrace.h"
#include "probe/portlink.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace veclan::probe {

class ProbeTrace {
public:
    // Opens path for writing ("-": standard error); an error message when it cannot.
    std::string open(const std::string &path, const std::string &program);
    // Sums up a load still under way, writes the last line and closes the file.
    ~ProbeTrace();

    void connected(Port port, int peerPort);
    void received(Port port, std::span<const std::uint8_t> bytes);
    void sent(Port port, std::span<const std::uint8_t> bytes);
    // The controller closed the connection.
    void disconnected(Port port);
    // The probe closed it.
    void closed(Port port);

private:
    static int number(Port port) { return static_cast<int>(port) + 5; }
    std::uint64_t &connection(Port port) { return connections_[static_cast<std::size_t>(port)]; }
    void flush();
    // Says on standard error that a write failed and the trace ends there.
    void ended() const;
    static std::string translated(const char *text);

    // The notes in the user's language, from the probe's catalogue.
    trace::WireTrace trace_{trace::Side::Machine, &translated};
    std::FILE *file_ = nullptr;
    std::string name_;
    std::array<std::uint64_t, 3> connections_{};
};

} // namespace veclan::probe
