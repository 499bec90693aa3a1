/*
 * Runs a program as a child process with its three standard streams on pipes, and turns what it
 * prints into counts that a test can wait on. One thread per output stream splits the bytes into
 * lines and updates the shared tally, the ports and the connect times under one mutex, then wakes
 * the waiters. Commands go the other way, written to the child's standard input by the calling
 * thread. A start must succeed before the commands and waits mean anything; the end comes through
 * a polite quit or, failing that, a kill on destruction. The reader threads never touch the
 * process id or exit status, which have no lock.
 */
#include "faults/veclanchild.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace veclan::test {

namespace {

constexpr std::string_view kStatusChosen = "status: Файл выбран";
constexpr std::string_view kStatusSent = "status: Файл отправлен.";
// Distinct error texts kept apart; any more are counted together.
constexpr std::size_t kErrorTexts = 64;
constexpr std::size_t kLongestLine = 4096;

// "5", "6" or "7" at the front of the text: the server's index, or -1.
int serverDigit(std::string_view text)
{
    return !text.empty() && text[0] >= '5' && text[0] <= '7' ? text[0] - '5' : -1;
}

// Gives 0 for anything that is not wholly a decimal number up to 65535, except that empty text is
// 0 too. The check before each digit stops the value growing past six digits, so it cannot
// overflow: "655359" reaches 655359 and is turned down at the return.
quint16 number(std::string_view text)
{
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > 65535)
            return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535 ? static_cast<quint16>(value) : 0;
}

} // namespace

VeclanChild::VeclanChild(QString program) : program_(std::move(program))
{
    // A write to the standard input of a program that has died must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
}

VeclanChild::~VeclanChild()
{
    stop();
}

bool VeclanChild::start(const QStringList &arguments)
{
    int in[2], out[2], err[2];
    // Close-on-exec keeps the pipes' own descriptors out of the child; the copies that dup2 makes
    // on 0, 1 and 2 do not carry the flag and survive. A child holding a spare write end would
    // keep a stream from reaching its end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    const QByteArray path = QFile::encodeName(program_);
    std::vector<QByteArray> args{path};
    for (const QString &a : arguments)
        args.push_back(a.toLocal8Bit());
    // These pointers lead into the arrays held by args, so args must stay alive and unchanged
    // until the spawn has returned.
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const int spawned = ::posix_spawn(&pid_, path.constData(), &actions, nullptr, argv.data(), environ);
    // The parent gives up the child's ends. While it held a write end of its own, a reader would
    // never see the end of the stream, and joining it would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    if (spawned != 0) {
        pid_ = -1;
        ::close(out[0]);
        ::close(err[0]);
        return false;
    }
    // Each reader owns its descriptor from here on and closes it when the stream ends.
    outReader_ = std::thread([this, fd = out[0]] { readStream(fd, true); });
    errReader_ = std::thread([this, fd = err[0]] { readStream(fd, false); });
    return true;
}

// Port 0 lets the system choose a free port for each server; the real numbers are learned from the
// "start Ok" lines. Waiting for one such line from each server means port() has its answers once
// this returns true.
bool VeclanChild::startHeadless(int timeoutMs)
{
    if (!start({QStringLiteral("--headless"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                QStringLiteral("--ports"), QStringLiteral("0,0,0")}))
        return false;
    return waitUntil([](const Tally &t) { return t.started == std::array<int, 3>{1, 1, 1}; }, timeoutMs);
}

bool VeclanChild::isRunning()
{
    if (pid_ < 0 || exited_)
        return false;
    // With WNOHANG the call returns 0 while the child runs. Once it returns the id, the child is
    // reaped and its id may be used again, so exited_ keeps later calls from waiting on it or
    // killing it.
    if (::waitpid(pid_, &status_, WNOHANG) == pid_)
        exited_ = true;
    return !exited_;
}

quint16 VeclanChild::port(int server) const
{
    std::lock_guard lock(mutex_);
    return ports_[static_cast<std::size_t>(server)];
}

QString VeclanChild::portsArgument() const
{
    return QStringLiteral("%1,%2,%3").arg(port(0)).arg(port(1)).arg(port(2));
}

// Writes until the whole line is in the pipe, as one write may take only part of it. A failed
// write is not reported here; the caller notices when the effect it waits for does not come.
void VeclanChild::command(const QByteArray &line)
{
    const QByteArray bytes = line + '\n';
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(stdin_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

bool VeclanChild::sync(int timeoutMs)
{
    const std::string token = "sync-" + std::to_string(++syncs_);
    command(QByteArray::fromStdString(token));
    // The space after the token keeps "sync-1" from matching the answer to "sync-12". The counter
    // makes each token new, so an earlier answer still held in lastRemark cannot satisfy this
    // wait.
    const std::string remark = "unknown command: " + token + " ";
    return waitUntil([&](const Tally &t) { return t.lastRemark.starts_with(remark); }, timeoutMs);
}

VeclanChild::Tally VeclanChild::tally() const
{
    std::lock_guard lock(mutex_);
    return tally_;
}

// The condition runs with the mutex held, so it must look only at the tally it is given: calling
// tally() or port() from inside it would lock the same mutex again.
bool VeclanChild::waitUntil(const std::function<bool(const Tally &)> &done, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeoutMs),
                               [&] { return done(tally_); });
}

std::optional<VeclanChild::Clock::time_point> VeclanChild::takeConnected(quint16 peerPort, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeoutMs),
                             [&] { return connectedAt_.contains(peerPort); }))
        return std::nullopt;
    // The time is when the line was read from the pipe, not when the caller asked. The entry is
    // removed so that a later client given the same port number is not matched with this one's
    // connect.
    const Clock::time_point at = connectedAt_[peerPort];
    connectedAt_.erase(peerPort);
    return at;
}

// Reads the peak and the current resident size from /proc, where a line such as "VmHWM:  5124 kB"
// yields 5124. Call it before quit(): a reaped process has no entry there, and the result keeps
// its defaults.
VeclanChild::Memory VeclanChild::memory() const
{
    Memory m;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid_));
    if (pid_ < 0 || !status.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields[0] == "VmHWM:")
            m.peakKiB = fields[1].toLongLong();
        else if (fields.size() >= 2 && fields[0] == "VmRSS:")
            m.residentKiB = fields[1].toLongLong();
    }
    return m;
}

bool VeclanChild::quit(int timeoutMs)
{
    command("quit");
    // Both streams closing is the sign that the child is ending, and this wait has the time limit;
    // the waitpid below has none. On a timeout the child is left running for stop() to kill.
    const bool ended = waitUntil([](const Tally &t) { return t.outClosed && t.errClosed; }, timeoutMs);
    if (!ended)
        return false;
    if (!exited_ && ::waitpid(pid_, &status_, 0) == pid_)
        exited_ = true;
    return exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

void VeclanChild::readStream(int fd, bool isOutput)
{
    std::string partial;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Taken before the lock, so that waiting for the mutex does not make connects look later.
        // All lines completed by one read share this time.
        const Clock::time_point at = Clock::now();
        std::lock_guard lock(mutex_);
        (isOutput ? tally_.outBytes : tally_.errBytes) += n;
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = chunk.find('\n')) != std::string_view::npos) {
            if (partial.empty()) {
                takeLine(chunk.substr(0, end), isOutput, at);
            } else {
                // The line began in an earlier read: "Server5 sta" and then "rt Ok: 4000" are
                // joined here before being parsed.
                partial.append(chunk.substr(0, end));
                takeLine(partial, isOutput, at);
                partial.clear();
            }
            chunk.remove_prefix(end + 1);
        }
        // A line is no longer than a few hundred bytes; anything longer is cut, not kept.
        if (partial.size() < kLongestLine)
            partial.append(chunk.substr(0, std::min(chunk.size(), kLongestLine - partial.size())));
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    (isOutput ? tally_.outClosed : tally_.errClosed) = true;
    changed_.notify_all();
}

void VeclanChild::takeLine(std::string_view line, bool isOutput, Clock::time_point at)
{
    if (isOutput) {
        ++tally_.outLines;
        takeOutputLine(line, at);
    } else {
        ++tally_.errLines;
        takeErrorLine(line);
    }
}

void VeclanChild::takeOutputLine(std::string_view line, Clock::time_point at)
{
    if (line.starts_with('[')) {
        const std::size_t close = line.find("] ");
        if (close == std::string_view::npos)
            return;
        std::string_view rest = line.substr(close + 2);
        if (rest.starts_with("connected: ")) {
            rest.remove_prefix(11);
            const int server = serverDigit(rest);
            if (server < 0 || rest.size() < 3)
                return;
            ++tally_.connected[static_cast<std::size_t>(server)];
            // The text is now like "6:50312": the server's digit, one separator, then the client's
            // port, which starts at index 2.
            connectedAt_[number(rest.substr(2))] = at;
        } else if (rest.starts_with("disconnected: ")) {
            const int server = serverDigit(rest.substr(14));
            if (server >= 0)
                ++tally_.disconnected[static_cast<std::size_t>(server)];
        }
    } else if (line.starts_with("Server")) {
        const int server = serverDigit(line.substr(6));
        if (server < 0)
            return;
        const std::string_view rest = line.substr(7);
        if (rest.starts_with(" start Ok: ")) {
            ++tally_.started[static_cast<std::size_t>(server)];
            ports_[static_cast<std::size_t>(server)] = number(rest.substr(11));
        } else if (rest.starts_with(" Stop: ")) {
            ++tally_.stopped[static_cast<std::size_t>(server)];
        }
    } else if (line == kStatusChosen) {
        ++tally_.chosen;
        // Starting again from 0 lets a waiter tell the end of this load from the end of an earlier
        // one, which the running total cannot show.
        tally_.sentSinceChosen = 0;
    } else if (line == kStatusSent) {
        ++tally_.sent;
        ++tally_.sentSinceChosen;
    }
}

void VeclanChild::takeErrorLine(std::string_view line)
{
    if (!line.starts_with("error: ")) {
        // Keeps only the latest line that is not an error; sync() looks for its answer here.
        tally_.lastRemark = line;
        return;
    }
    std::string text(line);
    // Texts already known go on being counted under their own name when the map is full. Only new
    // ones share this entry, so the map holds at most 65.
    if (tally_.errors.size() >= kErrorTexts && !tally_.errors.contains(text))
        text = "error: (others)";
    ++tally_.errors[text];
}

void VeclanChild::stop()
{
    // The kill must come before the joins: the readers return only when the child's ends of the
    // pipes are closed.
    if (pid_ >= 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        exited_ = true;
    }
    if (stdin_ >= 0)
        ::close(stdin_);
    stdin_ = -1;
    if (outReader_.joinable())
        outReader_.join();
    if (errReader_.joinable())
        errReader_.join();
}

} // namespace veclan::test
