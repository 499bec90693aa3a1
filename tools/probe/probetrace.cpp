/*
 * Writes the link's events as trace lines. An event adds text to trace_ under the port's current
 * connection number, and flush() hands it to the file at once. open() comes first; a null file_,
 * before it or after a failed write, makes the event calls do nothing, so the load goes on without
 * a trace.
 */
#include "probe/probetrace.h"

#include "trace/traceline.h"

#include <cerrno>
#include <cstring>

namespace veclan::probe {

std::string ProbeTrace::open(const std::string &path, const std::string &program)
{
    if (path == "-") {
        file_ = stderr;
        name_ = "standard error";
    } else {
        file_ = std::fopen(path.c_str(), "w");
        if (!file_)
            return "cannot write '" + path + "': " + std::strerror(errno);
        name_ = path;
    }
    trace_.begin(trace::microsNow(), program);
    flush();
    return {};
}

ProbeTrace::~ProbeTrace()
{
    if (!file_)
        return;
    trace_.end(trace::microsNow());
    flush();
    // Tested again because flush() drops file_ when it fails. fflush brings out errors that
    // stdio's buffer held back.
    if (file_ && (std::fflush(file_) != 0 || std::ferror(file_)))
        std::fprintf(stderr, "veclan-probe: the trace to %s ended: %s\n", trace::oneLine(name_).c_str(),
                     std::strerror(errno));
    if (file_ && file_ != stderr)
        std::fclose(file_);
}

void ProbeTrace::connected(Port port, int peerPort)
{
    if (!file_)
        return;
    // The number goes up here, so the lines after a reconnect carry the new connection's number.
    trace_.connected(trace::microsNow(), number(port), ++connection(port), peerPort, 1);
    flush();
}

void ProbeTrace::received(Port port, std::span<const std::uint8_t> bytes)
{
    if (!file_)
        return;
    trace_.bytes(trace::microsNow(), number(port), connection(port), trace::Direction::ToMachine, bytes);
    flush();
}

void ProbeTrace::sent(Port port, std::span<const std::uint8_t> bytes)
{
    if (!file_)
        return;
    trace_.bytes(trace::microsNow(), number(port), connection(port), trace::Direction::FromMachine, bytes);
    flush();
}

void ProbeTrace::disconnected(Port port)
{
    if (!file_)
        return;
    trace_.disconnected(trace::microsNow(), number(port), connection(port));
    flush();
}

void ProbeTrace::closed(Port port)
{
    if (!file_)
        return;
    trace_.closed(trace::microsNow(), number(port), connection(port));
    flush();
}

void ProbeTrace::flush()
{
    std::string &text = trace_.text();
    // fwrite may only fill stdio's buffer, so an error can appear at a later event than the one it
    // belongs to.
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        std::fprintf(stderr, "veclan-probe: the trace to %s ended: %s\n", trace::oneLine(name_).c_str(),
                     std::strerror(errno));
        if (file_ != stderr)
            std::fclose(file_);
        file_ = nullptr;
    }
    text.clear();
}

} // namespace veclan::probe
