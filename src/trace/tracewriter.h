#pragma once

// The wire trace of --trace: the port layer's events, as they happen on the controller's
// thread, written to a file as the lines of a WireTrace (trace/wiretrace.h). The controller's
// thread only copies each event into a buffer of its own and hands the buffer over at the end
// of each handler (a lock and a swap); a thread of the trace's own works out the meaning,
// formats the lines and writes them, so that no answer to the machine waits for the trace. While
// the trace's thread has not taken what waits, each handler's events join the same buffer, so
// that a busy wire costs a copy a handler and no allocation. Its
// one bound is what waits to be written: past kBound the trace ends instead of the memory. A
// write that fails (a full disk, a closed pipe) ends the trace too, with one line on standard
// error, which the front end words from the facts (TraceEnd); the transfer goes on either way.
//
// A pipe or a named pipe is written only as far as it takes without waiting (the file is opened
// without blocking, standard error is polled before each piece), so that a reader that stops
// reading holds up nothing but the trace: at the end, what it has not taken within kExitPatience
// is given up, with one line, and the program ends.

#include "trace/tracenotes.h"
#include "trace/wiretap.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veclan {

// Why a trace ended before the program did.
struct TraceEnd {
    enum class Cause { WriteFailed, FellBehind, NotRead };
    Cause cause = Cause::WriteFailed;
    std::string path;    // as opened; "-": standard error
    int error = 0;       // WriteFailed: the system's error number
    int seconds = 0;     // NotRead: how long the end waited for the reader
};

// How a trace speaks to people, given by the front end, in the user's language: the sentences of
// its notes, and the line for standard error when it ends early (without its line end; empty:
// none). Both are called on the trace's thread. Without them the notes are English and an
// early end goes untold.
struct TraceVoice {
    trace::Translate translate = nullptr;
    std::string (*ended)(const TraceEnd &end) = nullptr;
};

class TraceWriter final : public WireTap {
public:
    // Bytes of events waiting for the trace's thread.
    static constexpr std::size_t kBound = std::size_t(64) << 20;
    // How long the end waits for a reader that does not take what is left.
    static constexpr std::chrono::milliseconds kExitPatience{2000};

    // Opens path for writing, emptied ("-": standard error), and starts the trace's thread.
    // Nothing, and the reason in *error, when the file cannot be opened, or is a named pipe
    // that nobody reads (opening it would wait for a reader); the system's error number in
    // *errorNumber as well when asked for (ENXIO for that pipe), for a front end to word it.
    static std::unique_ptr<TraceWriter> open(const std::string &path, const std::string &program, std::string *error,
                                             const TraceVoice &voice = {}, int *errorNumber = nullptr);
    // The reason in *error for a named pipe that nobody reads.
    static constexpr char kUnreadPipe[] = "it is a named pipe that nobody reads";
    // Writes what is left, sums up a transfer still under way and closes the file. The
    // controller's thread must have stopped calling by then.
    ~TraceWriter() override;

    // WireTap, on the controller's thread.
    void connected(const WireId &id, std::uint16_t peerPort, int listed) override;
    void disconnected(const WireId &id) override;
    void closed(const WireId &id) override;
    void received(const WireId &id, std::span<const std::uint8_t> bytes) override;
    void sent(const WireId &id, std::span<const std::uint8_t> bytes, std::size_t kept) override;
    void sentRepeated(const WireId &id, std::span<const std::uint8_t> bytes, int times) override;
    void failed(const WireId &id, std::string_view message) override;
    void endTurn() override;

private:
    enum class Kind : std::uint8_t;
    struct Record;
    using Buffer = std::vector<std::uint8_t>;

    TraceWriter(int fd, std::string path, std::string program, const TraceVoice &voice);
    void add(Kind kind, const WireId &id, std::span<const std::uint8_t> bytes, std::int32_t value = 0,
             std::int32_t listed = 0, std::uint32_t repeat = 1);
    bool repeatsLast(Kind kind, const WireId &id, std::span<const std::uint8_t> bytes, std::uint32_t times = 1);
    void run();
    // On the trace's thread: the lines of one buffer's events, then writes them out.
    void decode(const Buffer &buffer);
    void writeOut();
    // Waits until the file takes more without waiting; false once the trace is to be given up.
    bool waitForRoom();
    void stop(TraceEnd::Cause cause, int error = 0);

    int fd_;
    bool regular_ = true;   // a file on a disk, which takes every write at once
    std::string path_;
    std::string program_;
    TraceVoice voice_;

    // The controller's thread's own.
    Buffer local_;
    std::size_t lastRecord_ = SIZE_MAX;   // where the last record of local_ starts
    std::uint64_t lastTime_ = 0;          // of the last record
    std::uint64_t sendTime_ = 0;          // of the turn's sends since its first; 0 before it

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Buffer> ready_;
    std::vector<Buffer> spare_;
    std::size_t readyBytes_ = 0;
    std::chrono::steady_clock::time_point lastHandOver_{};
    bool overflow_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point giveUpAt_ = std::chrono::steady_clock::time_point::max();
    std::atomic<bool> ended_{false};

    // The trace's thread's own.
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    std::chrono::steady_clock::time_point stretch_{};   // since when it has worked without a rest
    std::thread thread_;
};

} // namespace veclan
