#include "faults/connectwatch.h"

#include "support/rawclient.h"

#include <algorithm>

namespace veclan::test {

namespace {
// Far beyond any answer that counts as one, short enough that a lost line ends the case soon.
constexpr int kGiveUpMs = 2000;
constexpr auto kPause = std::chrono::milliseconds(5);
}

ConnectWatch::ConnectWatch(VeclanChild &veclan, int server)
    : veclan_(veclan), server_(server), thread_([this] { run(); })
{
}

ConnectWatch::~ConnectWatch()
{
    stop();
}

void ConnectWatch::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ConnectWatch::run()
{
    using Clock = VeclanChild::Clock;
    const auto index = static_cast<std::size_t>(server_);
    while (!stopping_) {
        const Clock::time_point start = Clock::now();
        RawClient client;
        if (!client.connectTo(veclan_.port(server_))) {
            record(Clock::now() - start);
            ++refused_;
        } else {
            const VeclanChild::Tally before = veclan_.tally();
            std::optional<Clock::time_point> at;
            bool closedUnheard = false;
            // A Stop may close the connection before the program has taken it: that, too, is
            // an answer.
            while (!at && !closedUnheard && Clock::now() - start < std::chrono::milliseconds(kGiveUpMs)) {
                at = veclan_.takeConnected(client.localPort(), 10);
                closedUnheard = !at && client.peerClosed();
            }
            record(at ? *at - start : Clock::now() - start);
            ++(at ? answered_ : closedUnheard ? refused_ : unanswered_);
            client.close();
            if (at) {
                // Its end is logged, unless a Stop closed it without a word.
                veclan_.waitUntil([&](const VeclanChild::Tally &t) {
                    return t.disconnected[index] > before.disconnected[index]
                        || t.stopped[index] > before.stopped[index];
                }, kGiveUpMs);
            }
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kPause, [this] { return stopping_.load(); });
    }
}

void ConnectWatch::record(VeclanChild::Clock::duration wait)
{
    longestMs_ = std::max(longestMs_, std::chrono::duration<double, std::milli>(wait).count());
}

} // namespace veclan::test
