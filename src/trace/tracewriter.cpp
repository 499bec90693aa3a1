#include "trace/tracewriter.h"

#include "trace/traceline.h"
#include "trace/wiretrace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veclan {

namespace {

// The trace's thread waits until the wire has been quiet this long before it takes the events,
// works out what they mean and writes them, so that it runs between the machine's bursts, not
// during them: a round of a load is tens of microseconds, and even a thread that yields the
// processor to everybody holds it for milliseconds now and then once it runs, and costs the
// controller's thread some of its caches. While the wire is busy it only looks now and then.
constexpr std::chrono::milliseconds kQuiet{3};
constexpr std::chrono::milliseconds kLook{20};
// ... unless this much waits, or the oldest event has waited this long.
constexpr std::size_t kEager = std::size_t(8) << 20;
constexpr std::chrono::milliseconds kPatience{1000};
// When it must work while the wire is busy, it works in short stretches and sleeps in between.
constexpr std::chrono::microseconds kStretch{100};
constexpr std::chrono::microseconds kRest{100};
constexpr std::size_t kClockEvery = 32;   // records between looks at the clock
// The buffers in which the events of many handlers wait for the trace's thread.
constexpr std::size_t kChunk = 64 * 1024;
// Lines formatted before they are written out, at most.
constexpr std::size_t kTextChunk = 64 * 1024;
// How long one look for room in a pipe waits before it checks whether to give up.
constexpr int kRoomLookMs = 50;

// Writes a line of a piece no longer than a pipe takes at once, to standard error, if it takes
// it without waiting; a reader of standard error that does not read loses it.
void sayIfRoom(const std::string &line)
{
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT))
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), std::min<std::size_t>(line.size(), PIPE_BUF));
}

} // namespace

enum class TraceWriter::Kind : std::uint8_t { Connected, Disconnected, Closed, Received, Sent, Unsent, Failed };

// One event in a buffer, followed by its bytes.
struct TraceWriter::Record {
    std::uint64_t micros;
    std::uint64_t connection;
    std::uint32_t length;        // of the bytes that follow
    std::uint32_t repeat;
    std::int32_t value;          // Connected: the peer's port
    std::int32_t listed;         // Connected: the port's clients
    Kind kind;
    std::uint8_t port;
};

struct TraceWriter::Decoder {
    explicit Decoder(trace::Translate translate) : trace(trace::Side::Controller, translate) {}
    trace::WireTrace trace;
};

std::unique_ptr<TraceWriter> TraceWriter::open(const std::string &path, const std::string &program, std::string *error,
                                               const TraceVoice &voice, int *errorNumber)
{
    int fd = STDERR_FILENO;
    if (path != "-") {
        // Without blocking: opening a named pipe for writing would wait for a reader.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                    0666);
        if (fd < 0) {
            if (errorNumber)
                *errorNumber = errno;
            *error = errno == ENXIO ? std::string(kUnreadPipe) : std::strerror(errno);
            return nullptr;
        }
    }
    return std::unique_ptr<TraceWriter>(new TraceWriter(fd, path, program, voice));
}

TraceWriter::TraceWriter(int fd, std::string path, std::string program, const TraceVoice &voice)
    : fd_(fd), path_(std::move(path)), program_(std::move(program)), voice_(voice),
      decoder_(std::make_unique<Decoder>(voice.translate))
{
    struct stat st{};
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    thread_ = std::thread([this] { run(); });
}

TraceWriter::~TraceWriter()
{
    {
        const std::lock_guard lock(mutex_);
        if (!local_.empty() && !ended_.load(std::memory_order_relaxed))
            ready_.push_back(std::move(local_));
        stopping_ = true;
        giveUpAt_ = std::chrono::steady_clock::now() + kExitPatience;
    }
    wake_.notify_one();
    thread_.join();
    if (fd_ != STDERR_FILENO)
        ::close(fd_);
}

void TraceWriter::connected(const WireId &id, std::uint16_t peerPort, int listed)
{
    if (ended_.load(std::memory_order_relaxed))
        return;
    add(Kind::Connected, id, {}, peerPort, listed);
}

void TraceWriter::disconnected(const WireId &id)
{
    if (!ended_.load(std::memory_order_relaxed))
        add(Kind::Disconnected, id, {});
}

void TraceWriter::closed(const WireId &id)
{
    if (!ended_.load(std::memory_order_relaxed))
        add(Kind::Closed, id, {});
}

void TraceWriter::received(const WireId &id, std::span<const std::uint8_t> bytes)
{
    if (!ended_.load(std::memory_order_relaxed))
        add(Kind::Received, id, bytes);
}

void TraceWriter::sent(const WireId &id, std::span<const std::uint8_t> bytes, std::size_t kept)
{
    if (ended_.load(std::memory_order_relaxed))
        return;
    const std::span<const std::uint8_t> taken = bytes.first(kept);
    if (!taken.empty() && !repeatsLast(Kind::Sent, id, taken))
        add(Kind::Sent, id, taken);
    if (kept < bytes.size())
        add(Kind::Unsent, id, bytes.subspan(kept));
}

void TraceWriter::sentRepeated(const WireId &id, std::span<const std::uint8_t> bytes, int times)
{
    if (ended_.load(std::memory_order_relaxed) || times <= 0 || bytes.empty())
        return;
    const auto n = static_cast<std::uint32_t>(times);
    if (!repeatsLast(Kind::Sent, id, bytes, n))
        add(Kind::Sent, id, bytes, 0, 0, n);
    // A frame's pulses end its step: the next step's sends ask the clock again.
    sendTime_ = 0;
}

void TraceWriter::failed(const WireId &id, std::string_view message)
{
    if (ended_.load(std::memory_order_relaxed))
        return;
    add(Kind::Failed, id, {reinterpret_cast<const std::uint8_t *>(message.data()), message.size()});
    // A failure may come outside any handler (a later one, an accept's), with no end of turn.
    endTurn();
}

void TraceWriter::add(Kind kind, const WireId &id, std::span<const std::uint8_t> bytes, std::int32_t value,
                      std::int32_t listed, std::uint32_t repeat)
{
    // The sends of one step follow each other within a microsecond or two: they share the time
    // of the first, and only a step's first send (its answer) and what comes from the machine
    // ask the clock (tens of nanoseconds a look). A frame's pulses end the step.
    const bool send = kind == Kind::Sent || kind == Kind::Unsent;
    if (!send || sendTime_ == 0)
        lastTime_ = trace::microsNow();
    sendTime_ = send ? lastTime_ : 0;
    const Record r{lastTime_, id.connection, static_cast<std::uint32_t>(bytes.size()), repeat, value, listed, kind,
                   static_cast<std::uint8_t>(id.port)};
    lastRecord_ = local_.size();
    const auto *head = reinterpret_cast<const std::uint8_t *>(&r);
    local_.insert(local_.end(), head, head + sizeof r);
    local_.insert(local_.end(), bytes.begin(), bytes.end());
}

bool TraceWriter::repeatsLast(Kind kind, const WireId &id, std::span<const std::uint8_t> bytes, std::uint32_t times)
{
    // The 39 strobes of a frame are 39 sends of the same two bytes, made within a microsecond or
    // two: one record with a count, and the clock (tens of nanoseconds a look) is not asked again.
    if (lastRecord_ == SIZE_MAX)
        return false;
    Record r;
    std::memcpy(&r, local_.data() + lastRecord_, sizeof r);
    if (r.kind != kind || r.port != static_cast<std::uint8_t>(id.port) || r.connection != id.connection
        || r.length != bytes.size()
        || std::memcmp(local_.data() + lastRecord_ + sizeof r, bytes.data(), bytes.size()) != 0)
        return false;
    r.repeat += times;
    std::memcpy(local_.data() + lastRecord_, &r, sizeof r);
    return true;
}

void TraceWriter::endTurn()
{
    if (local_.empty())
        return;
    lastRecord_ = SIZE_MAX;
    sendTime_ = 0;
    if (ended_.load(std::memory_order_relaxed)) {
        local_.clear();
        return;
    }
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        if (readyBytes_ + local_.size() > kBound) {
            overflow_ = true;
            wake = true;
        } else {
            // Joined to what already waits while its buffer has room, else in a new buffer of
            // kChunk, one that came back from the trace's thread where there is one: a buffer
            // that grew by copying itself would cost more than the events.
            wake = ready_.empty();
            if (wake || ready_.back().capacity() - ready_.back().size() < local_.size()) {
                Buffer chunk;
                if (!spare_.empty()) {
                    chunk.swap(spare_.back());
                    spare_.pop_back();
                }
                chunk.reserve(std::max(kChunk, local_.size()));
                ready_.push_back(std::move(chunk));
            }
            lastHandOver_ = std::chrono::steady_clock::now();
            readyBytes_ += local_.size();
            Buffer &waiting = ready_.back();
            waiting.insert(waiting.end(), local_.begin(), local_.end());
        }
    }
    local_.clear();

    if (wake)
        wake_.notify_one();
}

void TraceWriter::run()
{
    // A closed pipe must end the trace with an error, not the program; the termination
    // signals are the front end's.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    // The trace's thread takes a processor only when nothing else wants it: on one core the
    // controller's thread and the emulator go first, and the lines wait (under kBound).
    const sched_param idle{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);

    decoder_->trace.begin(trace::microsNow(), program_);
    writeOut();
    for (bool last = false; !last;) {
        std::vector<Buffer> taken;
        bool overflow = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || overflow_ || !ready_.empty(); });
            const auto since = std::chrono::steady_clock::now();
            while (!stopping_ && !overflow_) {
                const auto now = std::chrono::steady_clock::now();
                if (now - lastHandOver_ >= kQuiet || readyBytes_ >= kEager || now - since >= kPatience)
                    break;
                lock.unlock();
                std::this_thread::sleep_for(kLook);
                lock.lock();
            }
            taken.swap(ready_);
            readyBytes_ = 0;
            overflow = std::exchange(overflow_, false);
            last = stopping_;
        }
        stretch_ = std::chrono::steady_clock::now();
        for (const Buffer &buffer : taken)
            decode(buffer);
        writeOut();
        if (overflow)
            stop(TraceEnd::Cause::FellBehind);
        // Every buffer goes back to the controller's thread, so that later loads reuse memory it
        // has touched already, and none of its memory is freed here: freeing another thread's
        // memory takes that thread's lock of the allocator.
        for (Buffer &buffer : taken)
            buffer.clear();
        const std::lock_guard lock(mutex_);
        for (Buffer &buffer : taken)
            spare_.push_back(std::move(buffer));
    }
    decoder_->trace.end(trace::microsNow());
    writeOut();
}

void TraceWriter::decode(const Buffer &buffer)
{
    trace::WireTrace &t = decoder_->trace;
    std::size_t decoded = 0;
    for (std::size_t at = 0; at < buffer.size();) {
        Record r;
        std::memcpy(&r, buffer.data() + at, sizeof r);
        const std::span<const std::uint8_t> bytes(buffer.data() + at + sizeof r, r.length);
        at += sizeof r + r.length;
        switch (r.kind) {
        case Kind::Connected: t.connected(r.micros, r.port, r.connection, r.value, r.listed); break;
        case Kind::Disconnected: t.disconnected(r.micros, r.port, r.connection); break;
        case Kind::Closed: t.closed(r.micros, r.port, r.connection); break;
        case Kind::Received: t.bytes(r.micros, r.port, r.connection, trace::Direction::FromMachine, bytes); break;
        case Kind::Sent:
            t.bytes(r.micros, r.port, r.connection, trace::Direction::ToMachine, bytes, static_cast<int>(r.repeat));
            break;
        case Kind::Unsent: t.unsent(r.micros, r.port, r.connection, bytes); break;
        case Kind::Failed:
            t.error(r.micros, r.port, r.connection,
                    std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
            break;
        }
        if (t.text().size() >= kTextChunk)
            writeOut();
        if (++decoded % kClockEvery == 0 && std::chrono::steady_clock::now() - stretch_ >= kStretch) {
            std::this_thread::sleep_for(kRest);
            stretch_ = std::chrono::steady_clock::now();
        }
    }
}

void TraceWriter::writeOut()
{
    std::string &text = decoder_->trace.text();
    if (ended_.load(std::memory_order_relaxed)) {
        text.clear();
        return;
    }
    // On standard error the front end writes its own lines too: pieces of whole lines no longer
    // than a pipe takes at once keep both apart.
    const std::size_t piece = fd_ == STDERR_FILENO ? PIPE_BUF : text.size();
    std::size_t done = 0;
    while (done < text.size()) {
        std::size_t n = std::min(piece, text.size() - done);
        if (done + n < text.size()) {
            const std::size_t lineEnd = text.rfind('\n', done + n - 1);
            if (lineEnd != std::string::npos && lineEnd >= done)
                n = lineEnd + 1 - done;
        }
        if (!regular_ && !waitForRoom()) {
            bool behind = false;
            {
                const std::lock_guard lock(mutex_);
                behind = overflow_;
            }
            stop(behind ? TraceEnd::Cause::FellBehind : TraceEnd::Cause::NotRead);
            break;
        }
        const ssize_t written = ::write(fd_, text.data() + done, n);
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written <= 0) {
            stop(TraceEnd::Cause::WriteFailed, written < 0 ? errno : ENOSPC);
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    text.clear();
}

bool TraceWriter::waitForRoom()
{
    for (;;) {
        pollfd p{fd_, POLLOUT, 0};
        const int n = ::poll(&p, 1, kRoomLookMs);
        // An error or a hang-up is for the write to tell.
        if (n > 0 || (n < 0 && errno != EINTR))
            return true;
        const std::lock_guard lock(mutex_);
        if (overflow_ || std::chrono::steady_clock::now() >= giveUpAt_)
            return false;
    }
}

void TraceWriter::stop(TraceEnd::Cause cause, int error)
{
    if (ended_.exchange(true) || !voice_.ended)
        return;
    const auto patience = std::chrono::duration_cast<std::chrono::seconds>(kExitPatience);
    const TraceEnd end{cause, path_, error, static_cast<int>(patience.count())};
    if (const std::string line = voice_.ended(end); !line.empty())
        sayIfRoom(trace::oneLine(line) + "\n");
}

} // namespace veclan
