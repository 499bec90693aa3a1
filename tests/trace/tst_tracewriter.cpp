// The trace writer on its own, fed as the port layer feeds it: what it is handed is written while
// the program runs, a quiet event as soon as it comes and a busy wire's within its patience, a
// failure outside any handler at once; a named pipe without a reader is refused, and one whose
// reader stops reading holds up the end for no more than the writer's patience at the end. A
// write that fails ends the trace once, told to the front end as the facts it words.

#include "trace/tracewriter.h"
#include "support/testfiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veclan;

namespace {

constexpr int kEventMs = 10000;
const WireId kP5{Port::P5, 1};

std::unique_ptr<TraceWriter> openAt(const QString &path, QString *error = nullptr)
{
    std::string reason;
    auto trace = TraceWriter::open(QFile::encodeName(path).toStdString(), "veclan test", &reason);
    if (error)
        *error = QString::fromStdString(reason);
    return trace;
}

bool holds(const QString &path, const QByteArray &text)
{
    return test::readFile(path).contains(text);
}

// The ends the writer told, from the trace's thread.
struct Told {
    std::mutex mutex;
    std::vector<TraceEnd> ends;
};

Told &told()
{
    static Told t;
    return t;
}

std::string keepEnd(const TraceEnd &end)
{
    const std::lock_guard lock(told().mutex);
    told().ends.push_back(end);
    return {};
}

std::vector<TraceEnd> endsTold()
{
    const std::lock_guard lock(told().mutex);
    return told().ends;
}

} // namespace

class TestTraceWriter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }
    void quietEventIsWrittenAtOnce_data();
    void quietEventIsWrittenAtOnce();
    void sendCutShort_data();
    void sendCutShort();
    void busyWireIsWrittenWithinThePatience();
    void namedPipeWithoutReaderIsRefused();
    void stuckReaderHoldsUpTheEndNoLonger();
    void failedWriteIsToldOnce_data();
    void failedWriteIsToldOnce();

private:
    QString file(const QString &name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

void TestTraceWriter::quietEventIsWrittenAtOnce_data()
{
    QTest::addColumn<bool>("failure");   // a failure outside any handler, else a connection and its turn's end
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("a connection") << false << QByteArray("P5#1 connect peer 4242");
    QTest::newRow("a failure outside a handler") << true << QByteArray("P5#1 error the accept failed");
}

// One event and then nothing more: its line is in the file while the trace runs on, not only
// once it ends.
void TestTraceWriter::quietEventIsWrittenAtOnce()
{
    QFETCH(bool, failure);
    QFETCH(QByteArray, line);
    const QString path = file(QStringLiteral("quiet.trace"));
    const std::unique_ptr<TraceWriter> trace = openAt(path);
    QVERIFY(trace);
    // Its first line out, the trace's thread waits for events.
    QTRY_VERIFY_WITH_TIMEOUT(holds(path, "trace veclan test"), kEventMs);
    if (failure) {
        trace->failed(kP5, "the accept failed");
    } else {
        trace->connected(kP5, 4242, 1);
        trace->endTurn();
    }
    QTRY_VERIFY_WITH_TIMEOUT(holds(path, line), kEventMs);
}

void TestTraceWriter::sendCutShort_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kept");           // how many of them reached the system's queue
    QTest::addColumn<QByteArrayList>("wanted");
    QTest::addColumn<QByteArrayList>("unwanted");
    QTest::newRow("all taken") << QByteArray("\x5F\x57", 2) << 2 << QByteArrayList{"P5#1 C>M 5F 57"}
                               << QByteArrayList{"unsent"};
    QTest::newRow("the first taken") << QByteArray("\x5F\x57\x4F", 3) << 1
                                     << QByteArrayList{"P5#1 C>M 5F ", "P5#1 unsent 57 4F"}
                                     << QByteArrayList{"C>M 5F 57"};
    QTest::newRow("none taken") << QByteArray("\x60\x70", 2) << 0 << QByteArrayList{"P5#1 unsent 60 70"}
                                << QByteArrayList{"C>M 60 70"};
}

// Bytes that never reached the system are written as unsent, never as sent.
void TestTraceWriter::sendCutShort()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, kept);
    QFETCH(QByteArrayList, wanted);
    QFETCH(QByteArrayList, unwanted);
    const QString path = file(QStringLiteral("cut.trace"));
    {
        const std::unique_ptr<TraceWriter> trace = openAt(path);
        QVERIFY(trace);
        trace->connected(kP5, 4444, 1);
        trace->sent(kP5, {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())},
                    std::size_t(kept));
        trace->endTurn();
    }
    const QByteArray text = test::readFile(path);
    for (const QByteArray &part : wanted)
        QVERIFY2(text.contains(part), text.constData());
    for (const QByteArray &part : unwanted)
        QVERIFY2(!text.contains(part), text.constData());
}

// A wire that never rests (a byte every half millisecond) keeps the lines back for a while, so
// that the trace does not run during the machine's bursts, but not for ever.
void TestTraceWriter::busyWireIsWrittenWithinThePatience()
{
    const QString path = file(QStringLiteral("busy.trace"));
    const std::unique_ptr<TraceWriter> trace = openAt(path);
    QVERIFY(trace);
    trace->connected(kP5, 4343, 1);
    trace->endTurn();
    const std::uint8_t zero = 0;
    QElapsedTimer busy;
    busy.start();
    bool written = false;
    for (int i = 0; !written && busy.elapsed() < kEventMs; ++i) {
        trace->received(kP5, {&zero, 1});
        trace->endTurn();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (i % 64 == 0)
            written = holds(path, "P5#1 connect peer 4343");
    }
    QVERIFY2(written, "the lines of a busy wire wait until it rests");
}

void TestTraceWriter::namedPipeWithoutReaderIsRefused()
{
    const QString fifo = file(QStringLiteral("unread.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString error;
    QVERIFY(!openAt(fifo, &error));
    QCOMPARE(error, QStringLiteral("it is a named pipe that nobody reads"));
}

// A reader that holds its pipe open and reads nothing: the writer gives up what is left and ends
// within its patience at the end, with one line.
void TestTraceWriter::stuckReaderHoldsUpTheEndNoLonger()
{
    const QString fifo = file(QStringLiteral("stuck.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    std::unique_ptr<TraceWriter> trace = openAt(fifo);
    QVERIFY(trace);
    // Far more than a pipe holds: a megabyte of bytes from the machine, as lines of hex (bytes
    // that do not repeat, which a line would write once with a count).
    std::vector<std::uint8_t> bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    for (int i = 0; i < 256; ++i) {
        trace->received(kP5, bytes);
        trace->endTurn();
    }
    auto ending = std::async(std::launch::async, [&trace] { trace.reset(); });
    const bool ended = ending.wait_for(TraceWriter::kExitPatience + std::chrono::seconds(8)) == std::future_status::ready;
    ::close(reader);   // lets a writer that waits on it go, so that the test itself ends
    QVERIFY2(ended, "the end waits on a reader that does not read");
}

void TestTraceWriter::failedWriteIsToldOnce_data()
{
    QTest::addColumn<bool>("pipe");   // a named pipe whose reader goes away, else a full device
    QTest::addColumn<int>("error");
    QTest::newRow("a full device") << false << ENOSPC;
    QTest::newRow("a pipe whose reader went away") << true << EPIPE;
}

// The writer tells the front end why its trace ended, once, however much more comes after.
void TestTraceWriter::failedWriteIsToldOnce()
{
    QFETCH(bool, pipe);
    QFETCH(int, error);
    {
        const std::lock_guard lock(told().mutex);
        told().ends.clear();
    }
    const QString path = pipe ? file(QStringLiteral("gone.fifo")) : QStringLiteral("/dev/full");
    int reader = -1;
    if (pipe) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    }
    std::string reason;
    std::unique_ptr<TraceWriter> trace =
        TraceWriter::open(QFile::encodeName(path).toStdString(), "veclan test", &reason, {.ended = keepEnd});
    QVERIFY2(trace, reason.c_str());
    if (pipe)
        ::close(reader);
    for (int i = 0; i < 3; ++i) {
        trace->connected(kP5, 4545, 1);
        trace->endTurn();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!endsTold().empty(), kEventMs);
    trace.reset();
    const std::vector<TraceEnd> ends = endsTold();
    QCOMPARE(ends.size(), std::size_t(1));
    QCOMPARE(ends[0].cause, TraceEnd::Cause::WriteFailed);
    QCOMPARE(ends[0].error, error);
    QCOMPARE(QString::fromStdString(ends[0].path), path);
}

QTEST_APPLESS_MAIN(TestTraceWriter)
#include "tst_tracewriter.moc"
