// Start-up and peak resident memory of veclan, windowed (offscreen) and headless, against bare
// Qt programs of the same kinds, as markdown table rows with medians of several runs taken in
// turns. Three times per start: until the program listens (the kernel lists its last port in
// LISTEN state; nothing connects to it, so it has nothing to handle), until it is
// idle (its CPU time has not grown for a while: window shown and painted, event loop waiting),
// and the CPU time it took to get there. Peak memory is its VmHWM once idle.
//
// Usage: bench_startup --veclan PATH --bare-window PATH --bare-server PATH [--runs N]

#include "childprocess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace veclan::bench;
using Clock = std::chrono::steady_clock;

namespace {

enum class Program { VeclanWindow, VeclanHeadless, BareWindow, BareWindowText, BareServer };

struct Kind {
    const char *name;
    Program program;
    const char *bareName;   // the bare program it is held against; nullptr for none
};

constexpr std::array<Kind, 5> kKinds = {{
    {"veclan, window (offscreen)", Program::VeclanWindow, "bare QApplication + empty QMainWindow"},
    {"bare QApplication + empty QMainWindow", Program::BareWindow, nullptr},
    {"bare QApplication + QMainWindow + QTextEdit with text (reference)", Program::BareWindowText, nullptr},
    {"veclan --headless", Program::VeclanHeadless, "bare QCoreApplication + QTcpServer"},
    {"bare QCoreApplication + QTcpServer", Program::BareServer, nullptr},
}};

// Idle: no CPU time added for this long.
constexpr auto kQuiet = std::chrono::milliseconds(150);
constexpr double kGoal = 1.10;

struct Sample {
    double listenMs = 0;
    double idleMs = 0;
    double cpuMs = 0;
    double peakMb = 0;
};

struct Paths {
    std::string veclan, bareWindow, bareServer;
};

// Ports that were free a moment ago; the programs bind them at once.
std::array<std::uint16_t, 3> freePorts()
{
    std::array<int, 3> fds{};
    std::array<std::uint16_t, 3> ports{};
    for (std::size_t i = 0; i < 3; ++i) {
        fds[i] = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fds[i], reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0
            || ::getsockname(fds[i], reinterpret_cast<sockaddr *>(&addr), &len) < 0)
            fail("no free port");
        ports[i] = ntohs(addr.sin_port);
    }
    for (int fd : fds)
        ::close(fd);
    return ports;
}

// Whether a TCP socket listens on the port, asked of the kernel's socket table with
// sock_diag: nothing connects, so the program has nothing to handle, and a query for
// listening sockets only skips the table of connections (reading /proc/net/tcp walks all of
// it, which takes milliseconds here).
bool listening(std::uint16_t port)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        fail("no sock_diag socket");
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = 1u << 10;   // TCP_LISTEN
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &query, sizeof query, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        fail("sock_diag query failed");
    bool found = false;
    alignas(nlmsghdr) char buffer[16384];
    for (bool done = false; !done;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        int left = static_cast<int>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            const auto *msg = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            if (ntohs(msg->id.idiag_sport) == port)
                found = true;
        }
    }
    ::close(fd);
    return found;
}

std::vector<std::string> commandLine(const Kind &kind, const Paths &paths, const std::array<std::uint16_t, 3> &ports)
{
    const std::string last = std::to_string(ports[2]);
    switch (kind.program) {
    case Program::VeclanWindow:
    case Program::VeclanHeadless: {
        std::vector<std::string> argv = {paths.veclan, "--listen", "127.0.0.1", "--ports",
                                         std::to_string(ports[0]) + "," + std::to_string(ports[1]) + "," + last};
        if (kind.program == Program::VeclanHeadless)
            argv.emplace_back("--headless");
        return argv;
    }
    case Program::BareWindow:
        return {paths.bareWindow, last};
    case Program::BareWindowText:
        return {paths.bareWindow, last, "--text"};
    case Program::BareServer:
        return {paths.bareServer, last};
    }
    return {};
}

double msSince(Clock::time_point t0, Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t - t0).count();
}

void pause(long microseconds)
{
    const timespec pause{0, microseconds * 1000};
    ::nanosleep(&pause, nullptr);
}

Sample runOnce(const Kind &kind, const Paths &paths)
{
    const std::array<std::uint16_t, 3> ports = freePorts();
    const std::vector<std::string> argv = commandLine(kind, paths, ports);
    const auto t0 = Clock::now();
    ChildProcess program(argv, {"QT_QPA_PLATFORM=offscreen"}, "/dev/null");
    const auto deadline = t0 + std::chrono::seconds(20);

    Sample s;
    // veclan opens P5, P6 and P7 in turn: it listens once the last one does.
    while (!listening(ports[2])) {
        if (Clock::now() > deadline)
            fail(std::string(kind.name) + " never listened on port " + std::to_string(ports[2]));
        pause(200);
    }
    s.listenMs = msSince(t0, Clock::now());

    double cpu = program.cpuMsSoFar();
    Clock::time_point busy = Clock::now();
    while (Clock::now() - busy < kQuiet) {
        if (Clock::now() > deadline)
            fail(std::string(kind.name) + " never went idle");
        pause(2000);
        const double now = program.cpuMsSoFar();
        if (now - cpu > 0.05)
            busy = Clock::now();
        cpu = now;
    }
    s.idleMs = msSince(t0, busy);
    s.cpuMs = cpu;
    s.peakMb = static_cast<double>(program.peakRssKb()) / 1024.0;
    program.kill();
    program.wait(Clock::now() + std::chrono::seconds(5));
    return s;
}

std::string ratioCell(double value, double base)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", value / base);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    Paths paths;
    int runs = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--veclan") paths.veclan = value;
        else if (name == "--bare-window") paths.bareWindow = value;
        else if (name == "--bare-server") paths.bareServer = value;
        else if (name == "--runs") runs = std::max(1, std::atoi(value.c_str()));
        else fail("unknown option " + name);
    }
    if (paths.veclan.empty() || paths.bareWindow.empty() || paths.bareServer.empty())
        fail("usage: bench_startup --veclan PATH --bare-window PATH --bare-server PATH [--runs N]");

    for (const Kind &kind : kKinds)   // uncounted: libraries and fonts into the page cache
        runOnce(kind, paths);
    std::map<std::string, std::vector<Sample>> samples;
    for (int i = 0; i < runs; ++i) {
        for (const Kind &kind : kKinds) {
            const Sample s = runOnce(kind, paths);
            std::fprintf(stderr, "  %-66s run %d: listening %.1f ms, idle %.1f ms, CPU %.1f ms, %.1f MB\n", kind.name,
                         i + 1, s.listenMs, s.idleMs, s.cpuMs, s.peakMb);
            samples[kind.name].push_back(s);
        }
    }
    auto medianOf = [&](const char *name, double Sample::*field) {
        std::vector<double> values;
        for (const Sample &s : samples[name])
            values.push_back(s.*field);
        return median(values);
    };
    std::vector<std::string> goals;
    for (const Kind &kind : kKinds) {
        std::string row = "| " + std::string(kind.name) + " | " + std::to_string(runs);
        for (double Sample::*field : {&Sample::listenMs, &Sample::idleMs, &Sample::cpuMs, &Sample::peakMb}) {
            char cell[32];
            std::snprintf(cell, sizeof cell, "%.1f", medianOf(kind.name, field));
            row += std::string(" | ") + cell + " | "
                   + (kind.bareName ? ratioCell(medianOf(kind.name, field), medianOf(kind.bareName, field)) : "");
        }
        std::printf("%s |\n", row.c_str());
        if (!kind.bareName)
            continue;
        const double startRatio = medianOf(kind.name, &Sample::listenMs) / medianOf(kind.bareName, &Sample::listenMs);
        const double peakRatio = medianOf(kind.name, &Sample::peakMb) / medianOf(kind.bareName, &Sample::peakMb);
        char line[256];
        std::snprintf(line, sizeof line,
                      "- %s, start-up to listening within %.2fx: %s (%.2fx); peak memory within %.2fx: %s (%.2fx)",
                      kind.name, kGoal, startRatio <= kGoal ? "met" : "MISSED", startRatio, kGoal,
                      peakRatio <= kGoal ? "met" : "MISSED", peakRatio);
        goals.emplace_back(line);
    }
    for (const std::string &goal : goals)
        std::printf("%s\n", goal.c_str());
    return 0;
}
