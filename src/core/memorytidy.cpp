#include "core/memorytidy.h"

#include <malloc.h>

namespace veclan {

MemoryTidy::MemoryTidy(std::function<std::uint64_t()> acknowledgements, QObject *parent)
    : QObject(parent), acknowledgements_(std::move(acknowledgements))
{
    timer_.setSingleShot(true);
    timer_.setInterval(kIdle);
    connect(&timer_, &QTimer::timeout, this, &MemoryTidy::look);
}

void MemoryTidy::departed(int count)
{
    departed_ += count;
    if (departed_ < kCrowd || timer_.isActive())
        return;
    seen_ = acknowledgements_();
    timer_.start();
}

void MemoryTidy::look()
{
    const std::uint64_t now = acknowledgements_();
    if (now != seen_) {
        // A machine is loading: later, between its loads.
        seen_ = now;
        timer_.start();
        return;
    }
    departed_ = 0;
    ++tidied_;
    ::malloc_trim(0);
}

} // namespace veclan
