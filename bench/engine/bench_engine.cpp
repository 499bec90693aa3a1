// Drives whole transfers of the largest image (191 blocks, 67,045 acknowledgements each)
// through Read_PU into a sink that only counts what it is handed, and reports acknowledgements
// per second. Every allocation of the program is counted too: the transfer must not touch the
// heap, neither per acknowledgement nor per frame.
//
// Usage: bench_engine [runs per round, default 1500] [rounds, default 5]

#include "engine/engine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

std::size_t g_allocations = 0;

void *countedAlloc(std::size_t size)
{
    ++g_allocations;
    return std::malloc(size ? size : 1);
}

void *countedAlignedAlloc(std::size_t size, std::align_val_t align)
{
    ++g_allocations;
    const auto a = static_cast<std::size_t>(align);
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}

} // namespace

void *operator new(std::size_t size)
{
    if (void *p = countedAlloc(size))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return countedAlloc(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return countedAlloc(size); }
void *operator new(std::size_t size, std::align_val_t align)
{
    if (void *p = countedAlignedAlloc(size, align))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace veclan;

constexpr int kImageSize = 48895;
constexpr int kBlocks = 191;
constexpr long kAcksPerRun = 4 + 351L * kBlocks;   // 67,045

// The sink of the timed runs: the bytes go nowhere. Only the status line is counted, to check
// that every run reached its end. The engine calls it through PortSink, as the port servers.
class DiscardSink : public PortSink {
public:
    void sendToPort(Port, std::span<const std::uint8_t>) override {}
    void setStatusText(std::string_view) override { ++statusTexts; }
    void reportFrameSent(int, int, std::uint64_t) noexcept override {}
    void reportTransferFinished() noexcept override {}

    std::uint64_t statusTexts = 0;
};

// The sink of the check run before the timing: counts the bytes per port and the sends.
class CountingSink : public PortSink {
public:
    void sendToPort(Port port, std::span<const std::uint8_t> bytes) override
    {
        bytesPerPort[static_cast<std::size_t>(port) - 5] += bytes.size();
        ++sends;
    }
    void setStatusText(std::string_view) override { ++statusTexts; }
    void reportFrameSent(int, int, std::uint64_t) noexcept override {}
    void reportTransferFinished() noexcept override {}

    std::array<std::uint64_t, 3> bytesPerPort{};
    std::uint64_t sends = 0;
    std::uint64_t statusTexts = 0;
};

// One load's worth: SendPos back to 0, the link initialised, then every acknowledgement of the
// transfer, each stored in the latch first as the input event does.
void runTransfer(ControllerState &state, Engine &engine)
{
    state.SendPos = 0;
    engine.InitLVS();
    for (long i = 0; i < kAcksPerRun; ++i) {
        state.InP5 = 0;
        engine.Read_PU(Port::P5);
    }
}

bool checkTotals(const CountingSink &sink, std::uint64_t runs)
{
    // Per run: P5 9 init bytes, 7 handshake bytes, 39 pulses per frame; P6 the init byte, 0x55,
    // 39 bytes per frame; P7 the two init bytes. 9 frames per block.
    const std::uint64_t frames = 9ULL * kBlocks;
    const std::uint64_t p5 = runs * (9 + 7 + frames * 39 * 2);
    const std::uint64_t p6 = runs * (1 + 1 + frames * 39);
    const std::uint64_t p7 = runs * 2;
    const bool ok = sink.bytesPerPort[0] == p5 && sink.bytesPerPort[1] == p6 && sink.bytesPerPort[2] == p7
                    && sink.statusTexts == runs;
    if (!ok)
        std::fprintf(stderr, "wrong totals: P5 %llu (want %llu), P6 %llu (want %llu), P7 %llu (want %llu), "
                             "status %llu (want %llu)\n",
                     static_cast<unsigned long long>(sink.bytesPerPort[0]), static_cast<unsigned long long>(p5),
                     static_cast<unsigned long long>(sink.bytesPerPort[1]), static_cast<unsigned long long>(p6),
                     static_cast<unsigned long long>(sink.bytesPerPort[2]), static_cast<unsigned long long>(p7),
                     static_cast<unsigned long long>(sink.statusTexts), static_cast<unsigned long long>(runs));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    const long runs = argc > 1 ? std::atol(argv[1]) : 1500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (runs <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_engine [runs per round] [rounds]\n");
        return 2;
    }

    auto state = std::make_unique<ControllerState>();
    // The state came from the heap: a counter that saw nothing is not hooked in.
    if (g_allocations == 0) {
        std::fprintf(stderr, "the allocation counter is not in use\n");
        return 1;
    }
    for (int i = 0; i < kImageSize; ++i)
        state->RomBuf[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 131 + 7);
    state->RomSize = kImageSize;
    state->BlockCount = kBlocks;

    // One counted transfer first: the bytes per port of a whole load, and its sends.
    CountingSink counting;
    Engine checked(*state, counting);
    runTransfer(*state, checked);
    if (!checkTotals(counting, 1) || state->SendPos != kBlocks * 256)
        return 1;
    const std::uint64_t sendsPerRun = counting.sends;

    DiscardSink sink;
    Engine engine(*state, sink);
    runTransfer(*state, engine);   // warm-up

    std::printf("engine: %ld runs x %ld acknowledgements (191 blocks, %llu sends) per round, %d rounds\n",
                runs, kAcksPerRun, static_cast<unsigned long long>(sendsPerRun), rounds);
    std::vector<double> nsPerAck;
    std::size_t allocations = 0;
    for (int r = 0; r < rounds; ++r) {
        sink.statusTexts = 0;
        const std::size_t before = g_allocations;
        const auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < runs; ++i)
            runTransfer(*state, engine);
        const auto t1 = std::chrono::steady_clock::now();
        allocations += g_allocations - before;

        // Every run ended once, with the whole image sent.
        if (sink.statusTexts != static_cast<std::uint64_t>(runs) || state->SendPos != kBlocks * 256) {
            std::fprintf(stderr, "round %d: %llu ends for %ld runs\n", r + 1,
                         static_cast<unsigned long long>(sink.statusTexts), runs);
            return 1;
        }
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        const double acks = static_cast<double>(runs) * static_cast<double>(kAcksPerRun);
        nsPerAck.push_back(seconds * 1e9 / acks);
        std::printf("  round %d: %.3f s, %.1f million acks/s, %.2f ns/ack, %.1f million sends/s\n", r + 1,
                    seconds, acks / seconds / 1e6, nsPerAck.back(),
                    static_cast<double>(sendsPerRun) * static_cast<double>(runs) / seconds / 1e6);
    }

    std::sort(nsPerAck.begin(), nsPerAck.end());
    const double best = nsPerAck.front();
    const double median = nsPerAck[nsPerAck.size() / 2];
    std::printf("best   %.1f million acks/s (%.2f ns/ack)\n", 1e3 / best, best);
    std::printf("median %.1f million acks/s (%.2f ns/ack)\n", 1e3 / median, median);
    std::printf("heap allocations during the timed runs: %zu\n", allocations);
    std::printf("goal 100 million acks/s: %s; no allocation: %s\n", 1e3 / median >= 100 ? "met" : "MISSED",
                allocations == 0 ? "met" : "MISSED");
    return allocations == 0 ? 0 : 1;
}
