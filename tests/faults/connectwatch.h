#pragma once

// A side client that keeps connecting to one port while a case runs, and measures how long
// each connect waits for the program's "connected" line: the program must answer a client
// within a tenth of a second at every moment, whatever the case does to it. A connect that the
// system refuses (the servers are stopped) is answered too, at once.

#include "faults/veclanchild.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace veclan::test {

class ConnectWatch {
public:
    // Connects to the server's port again and again, pausing briefly between connects, until
    // stop(). A client that connects to a port while the link is up reruns the link
    // initialisation when the readiness mask is complete: pick the port accordingly.
    ConnectWatch(VeclanChild &veclan, int server);
    ~ConnectWatch();
    ConnectWatch(const ConnectWatch &) = delete;
    ConnectWatch &operator=(const ConnectWatch &) = delete;

    // Stops; returns once the program has logged the end of the last connection, so that the
    // next client on this port is the first one listed. The figures below hold from then on.
    void stop();

    double longestMs() const { return longestMs_; }
    int answered() const { return answered_; }
    int refused() const { return refused_; }
    int unanswered() const { return unanswered_; }

private:
    void run();
    void record(VeclanChild::Clock::duration wait);

    VeclanChild &veclan_;
    int server_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    double longestMs_ = 0;
    int answered_ = 0, refused_ = 0, unanswered_ = 0;
};

} // namespace veclan::test
