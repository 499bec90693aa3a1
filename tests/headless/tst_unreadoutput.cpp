// The headless program with a standard output that nobody reads (a pipe into a pager left
// alone) while strangers flood a port with connections, two log lines each: the program goes on
// answering (a new connection, SIGTERM), its memory stays bounded, and at its end standard
// error says how many lines standard output did not get.

#include "support/sanitized.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <atomic>
#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const kVeclan = VECLAN_BINARY;

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port that nothing listens on now.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool connectOnce(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

qint64 residentKiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Reads what the child writes to standard error until it closes.
class ErrReader {
public:
    explicit ErrReader(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~ErrReader()
    {
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    QByteArray text()
    {
        if (thread_.joinable())
            thread_.join();
        return text_;
    }

private:
    void run()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text_.append(buffer, n);
        }
    }
    int fd_;
    QByteArray text_;
    std::thread thread_;
};

} // namespace

class TestUnreadOutput : public QObject {
    Q_OBJECT
private slots:
    void floodWithStandardOutputUnread();
};

void TestUnreadOutput::floodWithStandardOutputUnread()
{
    const quint16 ports[3] = {freePort(), freePort(), freePort()};
    int out[2], err[2];
    QVERIFY(::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0);
    const QByteArray portList = QByteArray::number(ports[0]) + ',' + QByteArray::number(ports[1]) + ','
        + QByteArray::number(ports[2]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        // A command reader that sees the end of its input ends nothing.
        ::execl(kVeclan, kVeclan, "--headless", "--listen", "127.0.0.1", "--ports", portList.constData(),
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ErrReader errors(err[0]);

    QElapsedTimer clock;
    clock.start();
    while (!connectOnce(ports[1]) && clock.elapsed() < 10000)
        QTest::qSleep(20);
    // Two lines a connect; standard output's pipe holds 64 KiB, the program's own backlog a MiB.
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::thread flood([&] {
        while (!stop.load() && made.load() < 200000) {
            if (connectOnce(ports[1]))
                made.fetch_add(1);
        }
    });
    qint64 peak = 0;
    for (int i = 0; i < 30; ++i) {
        QTest::qSleep(100);
        peak = std::max(peak, residentKiB(pid));
    }
    // Still answering: a new client of another port is taken.
    const bool answered = connectOnce(ports[2]);
    stop.store(true);
    flood.join();

    clock.restart();
    ::kill(pid, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && clock.elapsed() < 10000)
        QTest::qSleep(20);
    const qint64 endMs = clock.elapsed();
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    const QByteArray said = errors.text();

    QVERIFY2(made.load() > 5000, qPrintable(QStringLiteral("only %1 connects").arg(made.load())));
    QVERIFY(answered);
    QVERIFY2(ended == pid, "SIGTERM was not honoured within 10 s");
    // The reader gets a moment at the end, no more.
    QVERIFY2(endMs < 5000, qPrintable(QStringLiteral("ending took %1 ms").arg(endMs)));
    QVERIFY2(veclan::test::kSanitized || peak < 150 * 1024, qPrintable(QStringLiteral("%1 KiB resident").arg(peak)));
    QVERIFY2(said.contains("lines of standard output were dropped; nobody read them"), said.right(2000).constData());
}

QTEST_GUILESS_MAIN(TestUnreadOutput)
#include "tst_unreadoutput.moc"
