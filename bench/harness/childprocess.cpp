/*
 * Runs a program with its standard output on a pipe, hands that output out line by line, samples
 * its cost from /proc while it lives and takes the final figures from wait4. Each pid sits in one
 * shared list from fork until it has been reaped, so that fail can end what is still running. The
 * /proc readings must be taken before wait, because reaping removes the process's entries there.
 * Reads are bounded by a poll timeout, the wait by a timer signal.
 */
#include "childprocess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace veclan::bench {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<pid_t> &children()
{
    static std::vector<pid_t> pids;
    return pids;
}

// Clamped at 0 because poll takes a negative timeout as "wait forever"; with the deadline past,
// poll still reports data that is already there.
int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

// A blocking wait4 that a timer can interrupt: the handler does nothing, it only makes the
// call return with EINTR. Polling instead would wake the harness every few milliseconds,
// which on one pinned CPU takes time from the processes being measured.
void onAlarm(int) {}

// Without SA_RESTART the signal makes wait4 return EINTR rather than resume. The time left is
// split because tv_usec must stay below a million: 2.5 s becomes 2 s and 500000 us.
void armTimer(Clock::time_point deadline)
{
    struct sigaction action {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;   // no SA_RESTART
    ::sigaction(SIGALRM, &action, nullptr);
    itimerval timer{};
    // At least 1 us, since an all-zero it_value would disarm the timer instead of firing it.
    const long long us = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count());
    timer.it_value.tv_sec = static_cast<time_t>(us / 1000000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(us % 1000000);
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

void disarmTimer()
{
    itimerval timer{};
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env, std::string errFile)
{
    int pipeFds[2];
    // O_CLOEXEC closes both original ends at exec, while the dup2 copy on standard output stays
    // open.
    if (::pipe2(pipeFds, O_CLOEXEC) < 0) {
        std::perror("pipe");
        std::exit(3);
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        std::perror("fork");
        std::exit(3);
    }
    if (pid_ == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        if (!errFile.empty()) {
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0)
                ::dup2(err, STDERR_FILENO);
        }
        // putenv keeps the pointer it is given; the strings in env live until execv copies the
        // environment.
        for (std::string &entry : env)
            ::putenv(entry.data());
        std::vector<char *> args;
        for (std::string &arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only if execv failed. _exit then skips the exit handlers and stdio buffers
        // copied from the parent.
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent's write end is closed by now; left open, it would keep the pipe from ever
    // reaching its end.
    out_ = pipeFds[0];
    children().push_back(pid_);
}

ChildProcess::~ChildProcess()
{
    if (!ended_) {
        kill();
        wait(Clock::now() + std::chrono::seconds(5));
    }
    if (out_ >= 0)
        ::close(out_);
}

// Text after the last newline stays in pending_: with "ab\ncd" read, this returns "ab" and keeps
// "cd" for the next call or for readAll.
std::optional<std::string> ChildProcess::readLine(Clock::time_point deadline)
{
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        pollfd pfd{out_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::readAll(Clock::time_point deadline)
{
    std::string all;
    while (const std::optional<std::string> line = readLine(deadline))
        all += *line + '\n';
    all += std::exchange(pending_, {});
    return all;
}

// Adds up the first schedstat field, nanoseconds on the CPU, over the threads now listed; a thread
// that vanishes during the walk adds nothing.
double ChildProcess::cpuMsSoFar() const
{
    const std::string dir = "/proc/" + std::to_string(pid_) + "/task";
    double ns = 0;
    if (DIR *tasks = ::opendir(dir.c_str())) {
        while (const dirent *task = ::readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            std::ifstream stat(dir + "/" + task->d_name + "/schedstat");
            double runNs = 0;
            if (stat >> runNs)
                ns += runNs;
        }
        ::closedir(tasks);
    }
    return ns / 1e6;
}

long ChildProcess::peakRssKb() const
{
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// Only the first call reaps and returns figures; later ones return a default account with status
// -1.
ExitAccount ChildProcess::wait(Clock::time_point deadline)
{
    ExitAccount account;
    if (ended_)
        return account;
    int status = 0;
    rusage usage{};
    armTimer(deadline);
    pid_t got = ::wait4(pid_, &status, 0, &usage);
    if (got < 0 && errno == EINTR) {
        std::fprintf(stderr, "harness: %d still running at its deadline, killed\n", static_cast<int>(pid_));
        kill();
        got = ::wait4(pid_, &status, 0, &usage);
    }
    disarmTimer();
    // From here on kill and the destructor leave the pid alone, as the system may give it to
    // another process.
    ended_ = true;
    std::erase(children(), pid_);
    if (got != pid_)
        return account;
    account.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    account.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
                    + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    account.userMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
    account.maxRssKb = usage.ru_maxrss;
    return account;
}

void ChildProcess::kill()
{
    if (!ended_)
        ::kill(pid_, SIGKILL);
}

void killAllChildren()
{
    for (pid_t pid : children())
        ::kill(pid, SIGKILL);
}

// std::exit does not unwind the stack, so no local ChildProcess destructor runs; hence the
// explicit kill.
[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    killAllChildren();
    std::exit(1);
}

// Sorts its own copy. {5, 1, 3} gives 3, {4, 1, 3, 2} gives 2.5, and an empty list 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace veclan::bench
