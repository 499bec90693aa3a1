#pragma once

// The built program as a child process for fault and flood tests. Unlike VeclanProcess it does
// not keep what the program writes: two threads of its own read standard output and error as
// fast as the program writes them, so the program never blocks on a full pipe whatever the test
// is busy with, and they keep only counts and the few lines the tests wait for. Each line is
// stamped with the moment it arrived, so a client can tell how long its connect waited for the
// program's "connected" line.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include <sys/types.h>

namespace veclan::test {

class VeclanChild {
public:
    using Clock = std::chrono::steady_clock;

    // What the program has written so far, counted line by line.
    struct Tally {
        std::array<int, 3> started{};       // "Server5 start Ok: ..." and its sisters
        std::array<int, 3> stopped{};       // "Server5 Stop: ..."
        std::array<int, 3> connected{};     // "[time] connected: 5 ..."
        std::array<int, 3> disconnected{};  // "[time] disconnected: 5"
        int chosen = 0;                     // "status: Файл выбран"
        int sent = 0;                       // "status: Файл отправлен."
        int sentSinceChosen = 0;
        qint64 outLines = 0, outBytes = 0, errLines = 0, errBytes = 0;
        std::map<std::string, int> errors;  // "error: ..." lines by their text
        std::string lastRemark;             // the latest other line on standard error
        bool outClosed = false, errClosed = false;
    };

    struct Memory {
        qint64 peakKiB = 0;      // VmHWM
        qint64 residentKiB = 0;  // VmRSS
    };

    explicit VeclanChild(QString program);
    ~VeclanChild();
    VeclanChild(const VeclanChild &) = delete;
    VeclanChild &operator=(const VeclanChild &) = delete;

    // Starts the program with its standard streams on pipes; false when it could not.
    bool start(const QStringList &arguments);
    // Starts it headless on 127.0.0.1 with the system choosing the three ports, and waits for
    // the three start lines.
    bool startHeadless(int timeoutMs = 10000);
    pid_t pid() const { return pid_; }
    bool isRunning();

    // The port that the latest start line of the server (0 for P5) named.
    quint16 port(int server) const;
    QString portsArgument() const;

    void command(const QByteArray &line);
    // Sends a command that the program does not know and waits for its remark: everything
    // sent before it on standard input has been handled, and the program is answering.
    bool sync(int timeoutMs = 5000);

    Tally tally() const;
    // Waits until the tally satisfies the condition; false on timeout.
    bool waitUntil(const std::function<bool(const Tally &)> &done, int timeoutMs);
    // Waits for the "connected" line of the client whose local port is given and returns the
    // moment it arrived; nothing on timeout. The line is taken: each counts for one client.
    std::optional<Clock::time_point> takeConnected(quint16 peerPort, int timeoutMs);

    // From /proc while the program runs; zeros once it has gone.
    Memory memory() const;

    // Sends quit and waits for the program to end; true when it ended by itself with status 0.
    bool quit(int timeoutMs = 10000);

private:
    void readStream(int fd, bool isOutput);
    void takeLine(std::string_view line, bool isOutput, Clock::time_point at);
    void takeOutputLine(std::string_view line, Clock::time_point at);
    void takeErrorLine(std::string_view line);
    void stop();

    QString program_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::thread outReader_, errReader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Tally tally_;
    std::array<quint16, 3> ports_{};
    std::unordered_map<quint16, Clock::time_point> connectedAt_;
    int syncs_ = 0;
};

} // namespace veclan::test
