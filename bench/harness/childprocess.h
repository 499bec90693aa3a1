#pragma once

// A program the benchmarks start and watch: its standard output read line by line with a
// deadline, the CPU time it has used so far, and at its end the system's account of it (CPU
// time and peak resident memory from wait4). Plain POSIX, so that the harness itself costs
// next to nothing while it waits.

#include <chrono>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace veclan::bench {

struct ExitAccount {
    int status = -1;          // exit status; -1 when it ended by a signal
    double cpuMs = 0;         // user + system over the whole life
    double userMs = 0;
    long maxRssKb = 0;
};

class ChildProcess {
public:
    // Extra environment entries are "NAME=value". Standard error goes to errFile, or is
    // inherited when that is empty.
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {},
                 std::string errFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }

    // The next whole line of standard output, or nothing at its end or past the deadline.
    std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline);
    // Everything until the end of standard output, or until the deadline.
    std::string readAll(std::chrono::steady_clock::time_point deadline);

    // CPU time of all its threads so far, from the scheduler's own count (nanoseconds exact,
    // unlike the clock ticks of /proc/PID/stat).
    double cpuMsSoFar() const;
    // Peak resident memory so far (VmHWM), in KiB.
    long peakRssKb() const;

    // Waits for the end; a child still running at the deadline is killed first.
    ExitAccount wait(std::chrono::steady_clock::time_point deadline);
    void kill();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    bool ended_ = false;
};

// Ends every child still running when the harness itself has to give up.
void killAllChildren();

// Says what went wrong on standard error, prefixed with the program's name, ends every child
// and exits with status 1.
[[noreturn]] void fail(const std::string &what);

double median(std::vector<double> values);

} // namespace veclan::bench
