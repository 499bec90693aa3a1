// The headless front end's channels: the exact line of each channel, and ANSI attributes only
// when the output is a terminal.

#include "headless/terminalchannels.h"

#include <QTest>

#include <optional>

#include <csignal>
#include <cstdio>
#include <pty.h>
#include <unistd.h>

using namespace veclan;

namespace {

// Reads back what went to a stream that was a temporary file or the far end of a terminal.
QByteArray contents(std::FILE *file)
{
    // The stream was last used for writing, and C stdio needs a flush or a reposition before the
    // same stream may be read. The rewind also goes back to the first byte, so the whole output is
    // returned and not just what follows the last write.
    std::fflush(file);
    std::rewind(file);
    QByteArray all;
    char buffer[512];
    std::size_t n;
    // A block may come up short, so only the n bytes read are appended; the buffer carries no
    // terminating zero. Zero ends the loop at the end of the file.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        all.append(buffer, static_cast<qsizetype>(n));
    return all;
}

// What the channels wrote to standard output and standard error, two scratch files, by the time
// they ended, after `drive` used them; nothing when no scratch file could be made.
struct Written {
    QByteArray out;
    QByteArray err;
};

template <typename Drive>
std::optional<Written> writtenBy(Drive drive)
{
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    std::optional<Written> written;
    if (out && err) {
        {
            TerminalChannels channels(out, err);
            drive(channels);
        }
        written = Written{contents(out), contents(err)};
    }
    for (std::FILE *file : {out, err}) {
        if (file)
            std::fclose(file);
    }
    return written;
}

// Reads until the terminal has nothing more to give. The descriptor is a blocking one, so the
// caller must close the far end first: once that is gone and the buffered bytes are read, read()
// fails and the loop ends, whereas with the far end open it would wait.
QByteArray drainTerminal(int master)
{
    QByteArray all;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0)
        all.append(buffer, n);
    return all;
}


// One sequence of calls for both the file and the terminal case, so their expected texts differ
// only by what the kind of output changes. The first line must stay ahead of the colour and bold
// calls, as it stands for a log without attributes.
void writeSample(TerminalChannels &channels)
{
    channels.appendLogLine(QStringLiteral("Server5 start Ok: 30360"));
    channels.setLogColour(LogColour::Green);
    channels.setLogBold();
    channels.appendLogLine(QStringLiteral("[12:00:00] connected: 5 4242"));
    // Bold is not set again here: the terminal case expects "1;31" for the next line, which shows
    // that a change of colour leaves bold on.
    channels.setLogColour(LogColour::Red);
    channels.appendLogLine(QStringLiteral("[12:00:01] disconnected: 5"));
    channels.setStatusText(QStringLiteral("Файл отправлен."));
    // The two messages differ in their endings: this one gains a full stop, while the next, which
    // ends in a bracket, is written as it is.
    channels.showError(QStringLiteral("'abc' is not a valid integer value"));
    channels.showError(QStringLiteral("List index out of bounds (0)"));
}

} // namespace

class TestTerminalChannels : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void plainLinesIntoAFileOrPipe();
    void ansiAttributesOnATerminal();
    void portEditsAndIndicators();
    void controlCharactersAreWrittenOut_data();
    void controlCharactersAreWrittenOut();
    void closedOutputDropsItsLines();
    void finishedTransfersStatusWrittenOnce_data();
    void finishedTransfersStatusWrittenOnce();
    void repeatedErrorsQuietedWithinALoadOnly_data();
    void repeatedErrorsQuietedWithinALoadOnly();
};

void TestTerminalChannels::plainLinesIntoAFileOrPipe()
{
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    QVERIFY(out && err);
    TerminalChannels channels(out, err);
    writeSample(channels);

    QCOMPARE(contents(out), QByteArray("Server5 start Ok: 30360\n"
                                       "[12:00:00] connected: 5 4242\n"
                                       "[12:00:01] disconnected: 5\n"
                                       "status: Файл отправлен.\n"));
    // The full stop follows the error box's rule.
    QCOMPARE(contents(err), QByteArray("error: 'abc' is not a valid integer value.\n"
                                       "error: List index out of bounds (0)\n"));
    std::fclose(out);
    std::fclose(err);
}

void TestTerminalChannels::finishedTransfersStatusWrittenOnce_data()
{
    // Each step: a status text, "finished" for the transfer's end, or "frame" for a frame sent.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("written");
    const QString sent = QStringLiteral("Файл отправлен.");
    const QString refused = QStringLiteral("Файл НЕ Открыт! - отмена.");
    // The first text is written; both repeats after the end are dropped, which leaves one line.
    QTest::newRow("repeats after the end") << QStringList{sent, "finished", sent, "finished", sent}
                                           << QByteArray("status: Файл отправлен.\n");
    // The frame after the end makes the same text news again, so it is written a second time. The
    // second end then silences the last repeat: two lines from three texts.
    QTest::newRow("a block sent again after the end")
        << QStringList{sent, "finished", "frame", sent, "finished", sent}
        << QByteArray("status: Файл отправлен.\nstatus: Файл отправлен.\n");
    // A different text is written even after the end, and it also lifts the hold on the earlier
    // one, so all three appear.
    QTest::newRow("another text in between") << QStringList{sent, "finished", "Файл выбран", sent}
                                             << QByteArray("status: Файл отправлен.\nstatus: Файл выбран\n"
                                                           "status: Файл отправлен.\n");
    // Equal texts alone are no reason to drop one; without a transfer's end before it, the repeat
    // is written too.
    QTest::newRow("no transfer: every text") << QStringList{refused, refused}
                                             << QByteArray("status: " + refused.toUtf8() + "\nstatus: "
                                                           + refused.toUtf8() + "\n");
}

void TestTerminalChannels::finishedTransfersStatusWrittenOnce()
{
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, written);
    const auto lines = writtenBy([&](TerminalChannels &channels) {
        for (const QString &step : steps) {
            if (step == QLatin1String("finished"))
                channels.transferFinished();
            else if (step == QLatin1String("frame"))
                channels.frameSent();
            else
                channels.setStatusText(step);
        }
    });
    QVERIFY(lines);
    QCOMPARE(lines->out, written);
}

void TestTerminalChannels::repeatedErrorsQuietedWithinALoadOnly_data()
{
    // Each step: an error's message, or "answered" for a load's outcome.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("written");
    const QString send = QStringLiteral("List index out of bounds (0)");
    const QByteArray line = "error: List index out of bounds (0)\n";
    QTest::newRow("a flood of one error") << QStringList{send, send, send} << line;
    QTest::newRow("two loads refused alike") << QStringList{send, "answered", send, "answered"} << line + line;
    QTest::newRow("another error in between") << QStringList{send, "'x' is not a valid integer value", send}
                                              << line + "error: 'x' is not a valid integer value.\n" + line;
}

void TestTerminalChannels::repeatedErrorsQuietedWithinALoadOnly()
{
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, written);
    const auto lines = writtenBy([&](TerminalChannels &channels) {
        for (const QString &step : steps) {
            if (step == QLatin1String("answered"))
                channels.loadAnswered();
            else
                channels.showError(step);
        }
    });
    QVERIFY(lines);
    QCOMPARE(lines->err, written);
}

void TestTerminalChannels::initTestCase()
{
    // The terminal of these cases shows attributes, whatever the shell that runs the tests asks.
    qunsetenv("NO_COLOR");
    qputenv("TERM", "xterm");
}

void TestTerminalChannels::ansiAttributesOnATerminal()
{
    int master = -1;
    int slave = -1;
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The stream takes over the descriptor, so closing the stream closes the terminal's far end as
    // well; only the master is closed by hand.
    std::FILE *out = ::fdopen(slave, "w");
    std::FILE *err = std::tmpfile();
    QVERIFY(out && err);
    {
        TerminalChannels channels(out, err);
        writeSample(channels);
    }
    // This must come before the drain: it flushes what is still buffered and closes the far end,
    // without which the drain would not finish. The sample is short enough to wait in the terminal
    // until then.
    std::fclose(out);
    QByteArray shown = drainTerminal(master);
    ::close(master);
    shown.replace("\r\n", "\n");   // the terminal's own line ends

    // The first line predates any attribute; the later ones carry bold and their colour, and
    // the attributes are reset after each line; the status line stays plain.
    QCOMPARE(shown, QByteArray("Server5 start Ok: 30360\n"
                               "\x1b[1;32m[12:00:00] connected: 5 4242\x1b[0m\n"
                               "\x1b[1;31m[12:00:01] disconnected: 5\x1b[0m\n"
                               "status: Файл отправлен.\n"));
    std::fclose(err);
}

void TestTerminalChannels::portEditsAndIndicators()
{
    // Nothing written is looked at here, so one file serves as both outputs and is closed once.
    std::FILE *sink = std::tmpfile();
    TerminalChannels channels(sink, sink);
    QVERIFY(channels.portEditEnabled(2));
    channels.setPortEditEnabled(2, false);
    QVERIFY(!channels.portEditEnabled(2));
    QVERIFY(!channels.indicator(0));
    channels.setIndicator(0, true);
    QVERIFY(channels.indicator(0));
    std::fclose(sink);
}

void TestTerminalChannels::controlCharactersAreWrittenOut_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // As an operator typed them, or a file name or a peer's text brought them.
    const QString junk = QStringLiteral("a\x1b[2J\x1b]0;owned\x07\r\nb\u009b\x7f");
    // Each control character becomes \x and two hex digits, while the printable rest of a
    // sequence, such as "[2J", stays. The line break turns into \x0d\x0a, so one text cannot
    // spread over two lines, and U+009B gives the single \x9b although it takes two bytes in
    // UTF-8.
    const QByteArray shown = "a\\x1b[2J\\x1b]0;owned\\x07\\x0d\\x0ab\\x9b\\x7f";
    QTest::newRow("log line") << "log" << junk << shown + '\n' << QByteArray();
    QTest::newRow("status") << "status" << junk << "status: " + shown + '\n' << QByteArray();
    QTest::newRow("error, its full stop by the message") << "error" << junk << QByteArray() << "error: " + shown + ".\n";
    QTest::newRow("remark") << "remark" << QStringLiteral("unknown command: \x1b[31mx") << QByteArray()
                            << QByteArray("unknown command: \\x1b[31mx\n");
    // Only real control characters are rewritten: here \x1b is four ordinary characters, and the
    // backslash is not doubled.
    QTest::newRow("Cyrillic and backslashes as they are") << "remark" << QStringLiteral("Файл \\x1b") << QByteArray()
                                                          << QByteArray("Файл \\x1b\n");
}

void TestTerminalChannels::controlCharactersAreWrittenOut()
{
    QFETCH(QString, channel);
    QFETCH(QString, text);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    const auto lines = writtenBy([&](TerminalChannels &channels) {
        if (channel == QLatin1String("log"))
            channels.appendLogLine(text);
        else if (channel == QLatin1String("status"))
            channels.setStatusText(text);
        else if (channel == QLatin1String("error"))
            channels.showError(text);
        else
            channels.remark(text);
    });
    QVERIFY(lines);
    QCOMPARE(lines->out, out);
    QCOMPARE(lines->err, err);
}

// Standard output whose reader has gone (`veclan … | head -c 10`): the lines for it are dropped,
// standard error says so once, and its own lines go on.
void TestTerminalChannels::closedOutputDropsItsLines()
{
    // As the program ignores it; otherwise the first write would end this test.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    // With the only read end closed before anything is written, writes to the pipe fail with
    // EPIPE.
    QCOMPARE(::pipe(fds), 0);
    ::close(fds[0]);
    std::FILE *out = ::fdopen(fds[1], "w");
    std::FILE *err = std::tmpfile();
    QVERIFY(out && err);
    {
        TerminalChannels channels(out, err);
        // The notice is expected ahead of the error message below, so the failure has to show
        // while these first two lines are written, not when a buffer fills up or the stream is
        // closed.
        channels.appendLogLine(QStringLiteral("Server5 start Ok: 30360"));
        channels.setStatusText(QStringLiteral("Файл выбран"));
        channels.showError(QStringLiteral("List index out of bounds (0)"));
        // A hundred more lines must add nothing to standard error, which shows that the notice is
        // not given per line.
        for (int i = 0; i < 100; ++i)
            channels.appendLogLine(QStringLiteral("[12:00:00] connected: 5 %1").arg(i));
        channels.setStatusText(QStringLiteral("Файл отправлен."));
        channels.remark(QStringLiteral("still here"));
    }
    std::fclose(out);
    // The old handling returns only after the stream is closed, since closing could still write
    // buffered bytes to the broken pipe and raise the signal.
    std::signal(SIGPIPE, previous);
    QCOMPARE(contents(err), QByteArray("veclan: standard output is closed; its lines are dropped\n"
                                       "error: List index out of bounds (0)\n"
                                       "still here\n"));
    std::fclose(err);
}

// No application object is created; these cases call the channels directly and need no event loop.
QTEST_APPLESS_MAIN(TestTerminalChannels)
#include "tst_terminalchannels.moc"
