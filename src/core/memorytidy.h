#pragma once

// Gives the memory of departed connections back to the system while the controller is idle. A
// crowd of thousands that leaves frees thousands of small blocks, which the allocator keeps in
// its fast lists and merges all at once the next time a large block is asked for: tens of
// milliseconds, which must not fall on an answer to the machine. After a crowd has left, the
// merge is made (malloc_trim) at the first moment no acknowledgement has come for a while.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>

namespace veclan {

class MemoryTidy : public QObject {
    Q_OBJECT
public:
    // Departures that make a crowd worth tidying after.
    static constexpr int kCrowd = 256;
    // The quiet that counts as idle, looked for this often.
    static constexpr std::chrono::milliseconds kIdle{100};

    // acknowledgements: the engine's count so far, which stands still while the machine is idle.
    explicit MemoryTidy(std::function<std::uint64_t()> acknowledgements, QObject *parent = nullptr);

    // `count` connections have gone.
    void departed(int count);

    int tidied() const { return tidied_; }

private:
    void look();

    std::function<std::uint64_t()> acknowledgements_;
    QTimer timer_;
    int departed_ = 0;
    std::uint64_t seen_ = 0;
    int tidied_ = 0;
};

} // namespace veclan
