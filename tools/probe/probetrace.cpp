/*
 * Each event on a connection becomes text in trace_, stamped with the current time, and flush()
 * then hands that text to file_. file_ doubles as the switch: it is null before open() succeeds
 * and after a failed write, and the event methods then do nothing. connected() has to come before
 * the other events of a connection, since it advances the number they are filed under.
 */
#include "probe/probetrace.h"

#include "probe/translate.h"
#include "trace/traceline.h"

#include <cerrno>
#include <cstring>

namespace veclan::probe {

std::string ProbeTrace::open(const std::string &path, const std::string &program)
{
    if (path == "-") {
        file_ = stderr;
        name_ = tr("standard error");
    } else {
        file_ = std::fopen(path.c_str(), "w");
        if (!file_) {
            // Copied before tr() and arg() run, as library calls in between may change errno.
            const std::string reason = std::strerror(errno);
            return arg(tr("cannot write '%1': %2"), {path, reason});
        }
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
    // flush() may just have set file_ to null. Otherwise the last buffered bytes go out here, so a
    // write error can first show now.
    if (file_ && (std::fflush(file_) != 0 || std::ferror(file_)))
        ended();
    if (file_ && file_ != stderr)
        std::fclose(file_);
}

void ProbeTrace::connected(Port port, int peerPort)
{
    if (!file_)
        return;
    // Counted up before use: a port's first connection is 1, a reconnect makes it 2.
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

void ProbeTrace::ended() const
{
    const std::string reason = std::strerror(errno);
    std::fprintf(stderr, "veclan-probe: %s\n",
                 arg(tr("the trace to %1 ended: %2"), {trace::oneLine(name_), reason}).c_str());
}

std::string ProbeTrace::translated(const char *text)
{
    return tr(text);
}

void ProbeTrace::flush()
{
    std::string &text = trace_.text();
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        // Comes before fclose(), which could change the errno that ended() reports.
        ended();
        if (file_ != stderr)
            std::fclose(file_);
        file_ = nullptr;
    }
    text.clear();
}

} // namespace veclan::probe
