// What a crowd of idle clients costs the controller: memory per connection, the processor while
// they sit there, and the answers of a whole load of the largest image that a machine makes
// meanwhile. The machine (the probe) connects first; a spare client on P5 lets the image's load
// send the link initialisation to it and then leaves, so that the crowd's connects on P6 and P7,
// which come before the load, leave the machine's transfer alone. The image comes by the
// hand-over, as a second launch gives it.
//
// Usage: bench_crowd --veclan PATH --probe PATH --rom FILE [--clients N]
// Prints one markdown table row per figure.

#include "childprocess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace veclan::bench;
using Clock = std::chrono::steady_clock;

namespace {

struct Args {
    std::string veclan, probe, rom;
    int clients = 20000;
};

Args parse(int argc, char **argv)
{
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--veclan")
            a.veclan = value;
        else if (key == "--probe")
            a.probe = value;
        else if (key == "--rom")
            a.rom = value;
        else if (key == "--clients")
            a.clients = std::stoi(value);
        else
            fail("unknown option " + key);
    }
    if (a.veclan.empty() || a.probe.empty() || a.rom.empty())
        fail("usage: bench_crowd --veclan PATH --probe PATH --rom FILE [--clients N]");
    return a;
}

// Room for the crowd's descriptors here and in the controller, which inherits the limit and
// raises its own to it. Returns how many clients fit.
int makeRoom(int wanted)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t needed = static_cast<rlim_t>(wanted) + 200;
    if (limit.rlim_max < needed) {
        rlimit raised{needed, needed};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return wanted;
    }
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur - 200, static_cast<rlim_t>(wanted)));
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        fail(std::string("connect: ") + std::strerror(errno));
    return fd;
}

// A port that nothing listens on now, from the system.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        fail(std::string("no free port: ") + std::strerror(errno));
    ::close(fd);
    return ntohs(address.sin_port);
}

long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

using LineTaker = std::function<void(const std::string &)>;

// Hands the controller's lines to take until `enough` says so, or the time is up.
void readUntil(ChildProcess &veclan, const LineTaker &take, const std::function<bool()> &enough,
               Clock::duration within, const std::string &what)
{
    const Clock::time_point deadline = Clock::now() + within;
    while (!enough()) {
        const auto line = veclan.readLine(deadline);
        if (!line)
            fail("veclan: no " + what);
        take(*line);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const Args args = parse(argc, argv);
    const int clients = makeRoom(args.clients);
    // Ports of their own, which the hand-over point is named after.
    const std::string portList = std::to_string(freePort()) + "," + std::to_string(freePort()) + "," + std::to_string(freePort());
    ChildProcess veclan({args.veclan, "--headless", "--listen", "127.0.0.1", "--ports", portList});

    int ports[3] = {};
    int started = 0, connected = 0;
    bool chosen = false;
    // One reader of the controller's lines for every stage: it counts what the stage waits for.
    const LineTaker take = [&](const std::string &line) {
        int port = 0;
        char digit = 0;
        if (std::sscanf(line.c_str(), "Server%c start Ok: %d", &digit, &port) == 2 && digit >= '5' && digit <= '7') {
            ports[digit - '5'] = port;
            ++started;
        } else if (line.find("] connected: ") != std::string::npos) {
            ++connected;
        } else if (line == "status: Файл выбран") {
            chosen = true;
        }
    };
    readUntil(veclan, take, [&] { return started == 3; }, std::chrono::seconds(10), "start lines");

    const std::string probeErrors = "/tmp/bench_crowd_probe." + std::to_string(::getpid());
    // Its report is picked by its English keys: the probe writes it in the C locale.
    ChildProcess probe({args.probe, "--ports", portList, "--timeout", "60"}, {"LC_ALL=C"}, probeErrors);
    readUntil(veclan, take, [&] { return connected == 3; }, std::chrono::seconds(10), "probe connects");
    const int spare = connectTo(ports[0]);
    readUntil(veclan, take, [&] { return connected == 4; }, std::chrono::seconds(10), "spare connect");
    const long before = residentKb(veclan.pid());

    std::vector<int> crowd;
    crowd.reserve(static_cast<std::size_t>(clients));
    const Clock::time_point connecting = Clock::now();
    for (int i = 0; i < clients; ++i) {
        crowd.push_back(connectTo(ports[1 + i % 2]));
        // The controller's lines are read as they come, so that its output never waits on us.
        if (i % 500 == 499)
            readUntil(veclan, take, [&] { return connected >= 4 + i - 1000; }, std::chrono::seconds(30),
                      "crowd connects");
    }
    readUntil(veclan, take, [&] { return connected == 4 + clients; }, std::chrono::seconds(60), "crowd connects");
    const double connectMs = std::chrono::duration<double, std::milli>(Clock::now() - connecting).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long crowded = residentKb(veclan.pid());
    const double cpuBefore = veclan.cpuMsSoFar();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double idleCpuMs = veclan.cpuMsSoFar() - cpuBefore;

    // The load, by the hand-over; the spare leaves once the initialisation has gone out.
    ChildProcess handOver({args.veclan, "--headless", "--ports", portList, args.rom});
    if (handOver.wait(Clock::now() + std::chrono::seconds(10)).status != 0)
        fail("the hand-over of the image failed");
    readUntil(veclan, take, [&] { return chosen; }, std::chrono::seconds(10), "load");
    ::close(spare);
    const std::string report = probe.readAll(Clock::now() + std::chrono::seconds(120));
    const ExitAccount probeEnd = probe.wait(Clock::now() + std::chrono::seconds(5));
    const long peak = veclan.peakRssKb();

    // The crowd leaves, and a machine loads again: the first answers after it are the ones a
    // departed crowd could hold up (the memory of 20,000 connections given back).
    int disconnected = 0;
    const LineTaker takeLeaving = [&](const std::string &line) {
        if (line.find("] disconnected: ") != std::string::npos)
            ++disconnected;
        take(line);
    };
    for (int fd : crowd)
        ::close(fd);
    readUntil(veclan, takeLeaving, [&] { return disconnected >= clients + 4; }, std::chrono::seconds(60),
              "crowd disconnects");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long left = residentKb(veclan.pid());
    // The image first, with no machine on the line, so that the machine's connects start the
    // link on the new image from its first block.
    chosen = false;
    ChildProcess secondHandOver({args.veclan, "--headless", "--ports", portList, args.rom});
    if (secondHandOver.wait(Clock::now() + std::chrono::seconds(10)).status != 0)
        fail("the second hand-over of the image failed");
    readUntil(veclan, take, [&] { return chosen; }, std::chrono::seconds(10), "second load");
    ChildProcess again({args.probe, "--ports", portList, "--timeout", "60"}, {"LC_ALL=C"}, probeErrors);
    const std::string afterReport = again.readAll(Clock::now() + std::chrono::seconds(120));
    const ExitAccount againEnd = again.wait(Clock::now() + std::chrono::seconds(5));
    veclan.kill();
    std::string afterCrowd;
    {
        std::istringstream afterLines(afterReport);
        for (std::string line; std::getline(afterLines, line);)
            if (line.find("answer") != std::string::npos)
                afterCrowd += (afterCrowd.empty() ? "" : "; ") + line;
    }

    std::ifstream complaintFile(probeErrors);
    std::string complaint((std::istreambuf_iterator<char>(complaintFile)), std::istreambuf_iterator<char>());
    std::remove(probeErrors.c_str());
    while (!complaint.empty() && complaint.back() == '\n')
        complaint.pop_back();
    std::istringstream lines(report);
    std::string slowest;
    for (std::string line; std::getline(lines, line);)
        if (line.find("slowest") != std::string::npos || line.find("answer") != std::string::npos)
            slowest += (slowest.empty() ? "" : "; ") + line;
    std::cout << "| idle clients on P6 and P7 | " << clients << " (connected in " << static_cast<long>(connectMs)
              << " ms) |\n"
              << "| resident memory before / with them / peak | " << before / 1024 << " / " << crowded / 1024 << " / "
              << peak / 1024 << " MiB |\n"
              << "| per idle client | " << (crowded - before) * 1024 / std::max(clients, 1) << " bytes |\n"
              << "| processor over 5 s with them idle | " << idleCpuMs << " ms |\n"
              << "| the machine's whole load meanwhile | " << (probeEnd.status == 0 ? "complete and correct" : "FAILED")
              << " (probe exit " << probeEnd.status << "): " << (probeEnd.status == 0 ? slowest : complaint) << " |\n"
              << "| resident memory once the crowd has left | " << left / 1024 << " MiB |\n"
              << "| the first load after the crowd has left | " << (againEnd.status == 0 ? "complete and correct" : "FAILED")
              << " (probe exit " << againEnd.status << "): " << afterCrowd << " |\n";
    return probeEnd.status == 0 && againEnd.status == 0 ? 0 : 1;
}
