// The headless front end and the command line, driven as a user or a script would: the built
// program as a child process, the probe as the emulated machine, clients on 127.0.0.1.

#include "support/freeports.h"
#include "support/probeprocess.h"
#include "support/testfiles.h"
#include "support/veclanprocess.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using veclan::test::ProbeProcess;
using veclan::test::randomBytes;
using veclan::test::readFile;
using veclan::test::VeclanProcess;
using veclan::test::writeFile;

namespace {

// The build must define VECLAN_BINARY and VECLAN_PROBE_BINARY as string literals, because
// QStringLiteral pastes a prefix onto its argument at compile time.
const QString kVeclan = QStringLiteral(VECLAN_BINARY);
const QString kProbe = QStringLiteral(VECLAN_PROBE_BINARY);
// Port 0 lets the system pick a free port for each server, so runs cannot collide with each other
// or with other programs. The real numbers exist after the start, which is why the tests call
// waitForServers() before they use port() or start a probe on the instance.
const QStringList kHeadless = {QStringLiteral("--headless"), QStringLiteral("--listen"),
                               QStringLiteral("127.0.0.1"), QStringLiteral("--ports"),
                               QStringLiteral("0,0,0")};

// Matches a whole line and not a part of it. The escaping matters for texts such as "List index
// out of bounds (0)", whose parentheses would otherwise form a group, and for the full stops,
// which would match any character.
QRegularExpression exact(const QString &line)
{
    return QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(line) + QLatin1Char('$'));
}

// The brackets must hold at least one character, and the first may not be a space. "[pc]
// connected: 6 40000" matches; "[] connected: 6 40000" and "[ pc] connected: 6 40000" do not.
const QRegularExpression kConnectedLine(QStringLiteral("^\\[[^\\]\\s][^\\]]*\\] connected: [567] \\d+$"));

} // namespace

// Every test starts a child process of its own, so no program state passes from one to the next
// and their order does not matter. Qt Test runs a slot named with _data first and then calls its
// partner once for each row.
class TestHeadless : public QObject {
    Q_OBJECT
private slots:
    void wholeLoadThroughStandardInput();
    void onceEndsAfterTheFirstTransfer();
    void watchLoadsARebuiltImageAgain();
    void commandsAndErrorLines();
    void everyFailingOpenIsAnswered();
    void badPortTextReachesTheConversionError();
    void commandLineUsage_data();
    void commandLineUsage();
    void terminationSignalEndsWithStatusZero_data();
    void terminationSignalEndsWithStatusZero();
    void endOfInputKeepsRunning();
    void controlBytesInCommandsAreWrittenOut_data();
    void controlBytesInCommandsAreWrittenOut();
    void closedStandardOutputEndsNoTransfer();
    void slowMachineGetsTheWholeImage();
    void unreadableImageIsNamedWithTheReason();
    void withoutADisplayItRunsHeadless();

private:
    // Qt Test runs all the slots on one object, so the tests share this folder until the object
    // goes. Each test therefore uses file names of its own; a reused name could let an old output
    // file pass for a new one.
    QTemporaryDir dir_;
};

void TestHeadless::wholeLoadThroughStandardInput()
{
    const QString rom = dir_.filePath(QStringLiteral("road.rom"));
    const QByteArray image = randomBytes(300);
    QVERIFY(writeFile(rom, image));

    VeclanProcess veclan(kVeclan);
    QVERIFY(veclan.start(kHeadless));
    QVERIFY(veclan.waitForServers());

    ProbeProcess probe(kProbe);
    probe.start(veclan, dir_.filePath(QStringLiteral("road.out")));
    // The load is asked for after all three connections are logged, so that it finds its clients.
    // The loop counts on each wait moving on past the line it matched.
    for (int i = 0; i < 3; ++i)
        QVERIFY2(!veclan.waitForOutput(kConnectedLine).isEmpty(), "each port logs its connection");

    veclan.command(QStringLiteral("open ") + rom);
    QVERIFY(!veclan.waitForOutput(exact(QStringLiteral("status: Файл выбран"))).isEmpty());
    QVERIFY(!veclan.waitForOutput(exact(QStringLiteral("status: Файл отправлен."))).isEmpty());
    QVERIFY2(probe.finishedOk(), qPrintable(probe.report()));

    // Two blocks went out: the image, then what the buffer holds after it (zeros here).
    QByteArray expected = image;
    // The image fills one block of 256 bytes and 44 bytes of a second, so 512 - 300 = 212 zeros
    // follow. The fixed 512 fits images of 257 to 512 bytes; another size needs another total.
    expected.append(512 - image.size(), '\0');
    QCOMPARE(readFile(dir_.filePath(QStringLiteral("road.out"))), expected);
    QVERIFY(veclan.errorLines().filter(QStringLiteral("error:")).isEmpty());
}

void TestHeadless::onceEndsAfterTheFirstTransfer()
{
    const QString rom = dir_.filePath(QStringLiteral("once.rom"));
    QVERIFY(writeFile(rom, randomBytes(256)));

    VeclanProcess veclan(kVeclan);
    // The image comes from the command line, so this test sends no command at all. Waiting for its
    // status line below makes sure that it is loaded before the machine connects.
    QVERIFY(veclan.start(kHeadless + QStringList{QStringLiteral("--once"), rom}));
    QVERIFY(veclan.waitForServers());
    QVERIFY(!veclan.waitForOutput(exact(QStringLiteral("status: Файл выбран"))).isEmpty());

    ProbeProcess probe(kProbe);
    probe.start(veclan, dir_.filePath(QStringLiteral("once.out")));
    QVERIFY2(probe.finishedOk(), qPrintable(probe.report()));
    // No quit was sent, so the program has to end by itself because of --once. The output is
    // looked at after the exit, when no more lines can come.
    QVERIFY(veclan.waitForExit(10000));
    QCOMPARE(veclan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(veclan.exitCode(), 0);
    QVERIFY(veclan.outputLines().contains(QStringLiteral("status: Файл отправлен.")));
}

void TestHeadless::watchLoadsARebuiltImageAgain()
{
    const QString rom = dir_.filePath(QStringLiteral("watched.rom"));
    QVERIFY(writeFile(rom, randomBytes(256)));

    VeclanProcess veclan(kVeclan);
    QVERIFY(veclan.start(kHeadless + QStringList{QStringLiteral("--watch"), rom}));
    QVERIFY(veclan.waitForServers());
    // The first load has to be over before the file is rewritten. If the rebuild came earlier, the
    // program might load the new image at once and the count of two at the end would not hold.
    QVERIFY(!veclan.waitForOutput(exact(QStringLiteral("status: Файл выбран"))).isEmpty());

    // A rebuild that writes the file in two steps is loaded once, after it settles.
    const QByteArray rebuilt = randomBytes(400);
    {
        // The inner scope matters: the first 100 bytes reach the file through flush(), but the
        // other 300 may sit in QFile's buffer until the destructor closes the file. Without the
        // scope the wait below could begin with the rebuild unfinished.
        QFile file(rom);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(rebuilt.left(100));
        file.flush();
        // The pause between the two writes is part of the rebuild, shorter than the quiet
        // period the watcher waits for.
        QTest::qWait(50);
        file.write(rebuilt.mid(100));
    }
    QVERIFY(!veclan.waitForOutput(exact(QStringLiteral("status: Файл выбран"))).isEmpty());

    // The machine that connects now receives the rebuilt image.
    ProbeProcess probe(kProbe);
    probe.start(veclan, dir_.filePath(QStringLiteral("watched.out")));
    QVERIFY2(probe.finishedOk(), qPrintable(probe.report()));
    // Just the 400 bytes of the image are compared; what fills up the last block after them is not
    // the subject here.
    QCOMPARE(readFile(dir_.filePath(QStringLiteral("watched.out"))).left(rebuilt.size()), rebuilt);
    // One line for the load at the start and one for the rebuild. Loading the 100-byte half as
    // well would make it three.
    QCOMPARE(veclan.outputLines().count(QStringLiteral("status: Файл выбран")), 2);
}

void TestHeadless::commandsAndErrorLines()
{
    const QString rom = dir_.filePath(QStringLiteral("stale.rom"));
    QVERIFY(writeFile(rom, randomBytes(10)));

    VeclanProcess veclan(kVeclan);
    QVERIFY(veclan.start(kHeadless));
    QVERIFY(veclan.waitForServers());

    veclan.command(QStringLiteral("frobnicate now"));
    // The pattern has no end anchor, since the program's line goes on with the list of commands it
    // knows.
    QVERIFY(!veclan.waitForError(QRegularExpression(QStringLiteral("^unknown command: frobnicate now"))).isEmpty());
    veclan.command(QStringLiteral("open"));
    // An open without a path is answered like a cancelled choice of file: a status on standard
    // output, not an error.
    QVERIFY(!veclan.waitForOutput(exact(QStringLiteral("status: Файл НЕ Открыт! - отмена."))).isEmpty());

    // Three clients, then Stop: their bits stay set, so the next load finds no client on P5.
    QTcpSocket clients[3];
    for (int i = 0; i < 3; ++i) {
        clients[i].connectToHost(QStringLiteral("127.0.0.1"), veclan.port(i));
        // The system completes a connection as soon as the server listens, even before the program
        // has accepted it. The log line awaited next is what shows that the program has taken the
        // client in.
        QVERIFY(clients[i].waitForConnected(5000));
        QVERIFY(!veclan.waitForOutput(kConnectedLine).isEmpty());
    }
    veclan.command(QStringLiteral("stop"));
    // Index 2 is the third port, Server7's. Waiting for its line puts the stop before the load
    // that follows.
    QVERIFY(!veclan.waitForOutput(exact(QStringLiteral("Server7 Stop: %1").arg(veclan.port(2)))).isEmpty());
    veclan.command(QStringLiteral("open ") + rom);
    QVERIFY(!veclan.waitForError(exact(QStringLiteral("error: List index out of bounds (0)"))).isEmpty());

    veclan.command(QStringLiteral("quit"));
    QVERIFY(veclan.waitForExit());
    QCOMPARE(veclan.exitCode(), 0);
}

// A script that opens a refused archive twice in a row, within a second, gets an answer to
// each, though the two errors are alike.
void TestHeadless::everyFailingOpenIsAnswered()
{
    const QString archive = dir_.filePath(QStringLiteral("words.zip"));
    QVERIFY(writeFile(archive, "not an archive at all\n"));
    VeclanProcess veclan(kVeclan);
    QVERIFY(veclan.start(kHeadless));
    QVERIFY(veclan.waitForServers());
    // The second open is sent without waiting for the answer to the first, so that two equal
    // errors arise close together.
    veclan.command(QStringLiteral("open ") + archive);
    veclan.command(QStringLiteral("open ") + archive);
    // A bare open serves as a marker: commands are handled in order, so its answer means that both
    // failing opens have been dealt with.
    veclan.command(QStringLiteral("open"));
    QVERIFY(!veclan.waitForOutput(exact(QStringLiteral("status: Файл НЕ Открыт! - отмена."))).isEmpty());
    veclan.command(QStringLiteral("quit"));
    QVERIFY(veclan.waitForExit());
    // Compared after the exit and as a whole list, so a swallowed repeat fails the test, and so
    // does any extra line on standard error.
    QCOMPARE(veclan.errorLines(), QStringList(2, QStringLiteral("error: Unrecognized archive format.")));
}

void TestHeadless::badPortTextReachesTheConversionError()
{
    VeclanProcess veclan(kVeclan);
    // Three values satisfy the command line's check, which counts them, so "abc" gets through to
    // the start of the servers. The error then comes from a running program, which still takes
    // quit and ends with status 0, unlike the usage errors with status 2.
    QVERIFY(veclan.start({QStringLiteral("--headless"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--ports"), QStringLiteral("0,abc,0")}));
    QVERIFY(!veclan.waitForError(exact(QStringLiteral("error: 'abc' is not a valid integer value."))).isEmpty());
    veclan.command(QStringLiteral("quit"));
    QVERIFY(veclan.waitForExit());
    const QStringList out = veclan.outputLines();
    QCOMPARE(out.filter(QStringLiteral("start Ok")).size(), 1);   // Server5 only; the rest untried
    QVERIFY(out.first().startsWith(QStringLiteral("Server5 start Ok: ")));
}

void TestHeadless::commandLineUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    // With status 0 the text may stand anywhere in the output, so it can span two lines as in the
    // exit status row. With status 2 it has to begin the first line, and a row may give just as
    // much of that line as it cares about.
    QTest::addColumn<QString>("expected");   // on standard output (status 0) or the first line of standard error

    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--ports <P5,P6,P7>");
    QTest::newRow("help lists the exit statuses") << QStringList{QStringLiteral("-h")} << 0
                                                  << QStringLiteral("Exit status:\n  0 ");
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << QStringLiteral("veclan 1.");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 2
                                    << QStringLiteral("veclan: Unknown option 'bogus'.");
    QTest::newRow("unknown short option") << QStringList{QStringLiteral("-x")} << 2
                                          << QStringLiteral("veclan: Unknown option 'x'.");
    QTest::newRow("option without value") << QStringList{QStringLiteral("--ports")} << 2
                                          << QStringLiteral("veclan: Missing value after '--ports'.");
    QTest::newRow("two ports only") << QStringList{QStringLiteral("--ports"), QStringLiteral("1,2")} << 2
                                    << QStringLiteral("veclan: --ports takes three");
    QTest::newRow("bad address") << QStringList{QStringLiteral("--listen"), QStringLiteral("nowhere")} << 2
                                 << QStringLiteral("veclan: --listen: 'nowhere' is not an IP address");
    QTest::newRow("two images") << QStringList{QStringLiteral("a.rom"), QStringLiteral("b.rom")} << 2
                                << QStringLiteral("veclan: only one ROM image");
    // After "--" everything is an operand, so "--once" counts here as a second file name and not
    // as the option.
    QTest::newRow("an image after -- is still one too many")
        << QStringList{QStringLiteral("a.rom"), QStringLiteral("--"), QStringLiteral("--once")} << 2
        << QStringLiteral("veclan: only one ROM image can be given, not 2");
}

void TestHeadless::commandLineUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, expected);

    QProcess process;
    process.start(kVeclan, arguments);
    // These command lines end the program by themselves, so there are no servers to wait for and
    // no quit to send. Both output channels are read once the process is over and are then
    // complete.
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (status == 0) {
        QVERIFY2(out.contains(expected), qPrintable(out));
        QVERIFY2(err.isEmpty(), qPrintable(err));
        return;
    }
    // A bad command line gets one line and a pointer to --help, as GNU programs do; nothing
    // on standard output.
    const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The count is checked first because first() and last() below must not be called on an empty
    // list.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.first().startsWith(expected), qPrintable(err));
    QCOMPARE(lines.last(), QStringLiteral("Try 'veclan --help'."));
    QVERIFY2(out.isEmpty(), qPrintable(out));
}

void TestHeadless::terminationSignalEndsWithStatusZero_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestHeadless::terminationSignalEndsWithStatusZero()
{
    QFETCH(int, signal);
    VeclanProcess veclan(kVeclan);
    QVERIFY(veclan.start(kHeadless));
    QVERIFY(veclan.waitForServers());
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), veclan.port(0));
    QVERIFY(client.waitForConnected(5000));
    // The program must know of the client before the signal arrives. Otherwise the missing
    // "disconnected" line at the end would prove nothing.
    QVERIFY(!veclan.waitForOutput(kConnectedLine).isEmpty());

    ::kill(static_cast<pid_t>(veclan.pid()), signal);
    QVERIFY(veclan.waitForExit());
    // A process killed by the signal's default action would be reported as CrashExit. NormalExit
    // shows that the program caught the signal and shut itself down.
    QCOMPARE(veclan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(veclan.exitCode(), 0);
    // The close query closes the servers without logging anything.
    QVERIFY(veclan.outputLines().filter(QStringLiteral("disconnected")).isEmpty());
}

void TestHeadless::endOfInputKeepsRunning()
{
    QProcess process;
    process.start(kVeclan, kHeadless);
    QVERIFY(process.waitForStarted());
    process.closeWriteChannel();
    // waitForFinished() answers false when the time runs out, so the negation passes if the
    // program outlives the end of its input by half a second. The state is checked as well,
    // because false alone can also mean that the process had already ended.
    QVERIFY(!process.waitForFinished(500));   // bounded: the program must still be running
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
}

void TestHeadless::controlBytesInCommandsAreWrittenOut_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QStringList>("errors");

    // Wraps the command, as it should be shown, in the full message. A change to the program's
    // list of commands has to be repeated here.
    const auto unknown = [](const char *shown) {
        return QStringLiteral("unknown command: %1 (commands: open PATH, open, start, stop, quit)").arg(QString::fromUtf8(shown));
    };
    // Each control byte appears as four printable characters: the single byte 0x1b becomes a
    // backslash, an x, a 1 and a b. The rest of the sequence stays as typed, since without its
    // escape byte it does nothing on a terminal.
    QTest::newRow("escape sequences") << QByteArray("frob\x1b[2J\x1b]0;title\x07\n")
                                      << QStringList{unknown("frob\\x1b[2J\\x1b]0;title\\x07")};
    // The length of 7 is given because the text holds a NUL, at which a plain C string would end
    // after the "a".
    QTest::newRow("NUL and DEL") << QByteArray("a\0b\x7f c\n", 7) << QStringList{unknown("a\\x00b\\x7f c")};
    // The bytes c2 9b are UTF-8 for U+009B, and the message shows the code point, \x9b, not the
    // two bytes. The literal is split because the 6 is a hexadecimal digit and would be read as
    // part of the escape.
    QTest::newRow("C1 as UTF-8") << QByteArray("x\xc2\x9b" "6n\n") << QStringList{unknown("x\\x9b6n")};
    QTest::newRow("Cyrillic as typed") << QByteArray("открыть игру\n") << QStringList{unknown("открыть игру")};
    // Junk without line ends, as from a file of the wrong kind: no line of it shows, the drop is
    // said once, and the command after it still counts.
    QTest::newRow("a megabyte of escapes without a line end")
        << QByteArray(1 << 20, '\x1b') + "\nfrob\n"
        << QStringList{QStringLiteral("veclan: a command line of more than 8192 bytes was dropped"), unknown("frob")};
}

void TestHeadless::controlBytesInCommandsAreWrittenOut()
{
    QFETCH(QByteArray, typed);
    QFETCH(QStringList, errors);
    QProcess veclan;
    veclan.start(kVeclan, kHeadless);
    QVERIFY(veclan.waitForStarted());
    // The quit has to be in the pipe before it is closed, since the end of input alone does not
    // end the program.
    veclan.write(typed + "quit\n");
    veclan.closeWriteChannel();
    QVERIFY(veclan.waitForFinished(20000));
    QCOMPARE(veclan.exitCode(), 0);
    const QByteArray err = veclan.readAllStandardError();
    // Looked for in the raw bytes, before any decoding. The two bytes c2 9b are sought together,
    // because 9b alone is also an ordinary part of other UTF-8 characters.
    QVERIFY2(!err.contains('\x1b') && !err.contains("\xc2\x9b"), "a control byte reached the terminal");
    QCOMPARE(QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts), errors);
}

// `veclan --headless --once game.rom | head -c 10`: the reader of standard output goes away, and
// the transfer still ends as it would, with status 0.
void TestHeadless::closedStandardOutputEndsNoTransfer()
{
    const QString rom = dir_.filePath(QStringLiteral("piped.rom"));
    const QByteArray image = randomBytes(3000);
    QVERIFY(writeFile(rom, image));
    // The probe starts before the controller here, so the ports must be known in advance and
    // cannot be left at 0 for the system to choose.
    const QString ports = veclan::test::freePorts().join(u',');

    // The probe first: it waits for the controller.
    QProcess probe;
    probe.start(kProbe, {QStringLiteral("--ports"), ports, QStringLiteral("--out"), dir_.filePath(QStringLiteral("piped.out")),
                         QStringLiteral("--timeout"), QStringLiteral("20"), QStringLiteral("--answer-limit"),
                         QStringLiteral("200")});
    QVERIFY(probe.waitForStarted());

    // Standard output is a pipe of this test's own, whose reader takes the first ten bytes and
    // goes away, as `head -c 10` does.
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the started program. If it inherited the
    // read end, the pipe would still have a reader after this test closes its own, and writing to
    // it would not fail.
    QCOMPARE(::pipe2(pipeFds, O_CLOEXEC), 0);
    QProcess veclan;
    // Runs in the child between fork and exec. dup2() gives a copy without the close-on-exec flag,
    // so standard output survives the exec while the original descriptor is closed by it.
    veclan.setChildProcessModifier([writeEnd = pipeFds[1]] { ::dup2(writeEnd, STDOUT_FILENO); });
    veclan.start(kVeclan, {QStringLiteral("--headless"), QStringLiteral("--once"), QStringLiteral("--listen"),
                           QStringLiteral("127.0.0.1"), QStringLiteral("--ports"), ports, rom});
    ::close(pipeFds[1]);
    QVERIFY(veclan.waitForStarted());
    veclan.closeWriteChannel();
    QByteArray head;
    char c = 0;
    // Reading byte by byte takes exactly ten and leaves the rest in the pipe. The test's write end
    // is already closed, so if the program ends early read() returns 0 and the loop stops instead
    // of hanging.
    while (head.size() < 10 && ::read(pipeFds[0], &c, 1) == 1)
        head += c;
    ::close(pipeFds[0]);
    QCOMPARE(head, QByteArray("Server5 st"));

    const bool probeEnded = probe.waitForFinished(60000);
    const QString report = QString::fromUtf8(probe.readAllStandardOutput() + probe.readAllStandardError());
    QVERIFY2(probeEnded && probe.exitCode() == 0, qPrintable(report));
    QVERIFY(veclan.waitForFinished(20000));
    QCOMPARE(veclan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(veclan.exitCode(), 0);
    // The notice appears once, however many lines are dropped after it.
    QCOMPARE(QString::fromUtf8(veclan.readAllStandardError()),
             QStringLiteral("veclan: standard output is closed; its lines are dropped\n"));
    QCOMPARE(readFile(dir_.filePath(QStringLiteral("piped.out"))).left(image.size()), image);
}

void TestHeadless::withoutADisplayItRunsHeadless()
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too, because it could name a platform that needs no display. The
    // command line below leaves out --headless, so the program has to decide for itself.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.start(kVeclan, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--ports"),
                            QStringLiteral("0,0,0")});
    QVERIFY(process.waitForStarted());
    // Sent without waiting for the servers: the pipe keeps the line until the program reads it.
    process.write("quit\n");
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(QStringLiteral("running headless")));
    QVERIFY(QString::fromUtf8(process.readAllStandardOutput()).startsWith(QStringLiteral("Server5 start Ok: ")));
}

// The probe plays a slow machine, each acknowledgement late: the controller waits for every
// one and the image arrives whole, however long the load takes.
void TestHeadless::slowMachineGetsTheWholeImage()
{
    constexpr int kDelayMs = 2;
    const QString rom = dir_.filePath(QStringLiteral("slow.rom"));
    const QByteArray image = randomBytes(300);
    QVERIFY(writeFile(rom, image));
    const QString out = dir_.filePath(QStringLiteral("slow.out"));
    // As the probe is started first, both processes are given ports chosen beforehand.
    const QString ports = veclan::test::freePorts().join(u',');

    QProcess probe;
    probe.start(kProbe, {QStringLiteral("--ports"), ports, QStringLiteral("--out"), out, QStringLiteral("--timeout"),
                         QStringLiteral("20"), QStringLiteral("--answer-limit"), QStringLiteral("0"),
                         QStringLiteral("--ack-delay"), QString::number(kDelayMs)});
    QVERIFY(probe.waitForStarted());
    QProcess veclan;
    veclan.start(kVeclan, {QStringLiteral("--headless"), QStringLiteral("--once"), QStringLiteral("--listen"),
                           QStringLiteral("127.0.0.1"), QStringLiteral("--ports"), ports, rom});
    QVERIFY(veclan.waitForStarted());
    veclan.closeWriteChannel();
    const bool probeEnded = probe.waitForFinished(60000);
    const QString report = QString::fromUtf8(probe.readAllStandardOutput() + probe.readAllStandardError());
    QVERIFY2(probeEnded && probe.exitCode() == 0, qPrintable(report));
    QVERIFY(veclan.waitForFinished(20000));
    QCOMPARE(veclan.exitCode(), 0);
    QCOMPARE(readFile(out), image + QByteArray(512 - image.size(), '\0'));

    // 706 acknowledgements, each held back, the first of them before the clock starts.
    const QRegularExpressionMatch took = QRegularExpression(QStringLiteral("^time: ([0-9.]+) ms$"),
                                                            QRegularExpression::MultilineOption).match(report);
    QVERIFY2(took.hasMatch(), qPrintable(report));
    // Takes the text between "acknowledgements: " and the end of that line in the probe's report.
    QCOMPARE(report.section(QStringLiteral("acknowledgements: "), 1).section(u'\n', 0, 0), QStringLiteral("706"));
    // 705 delays of 2 ms make at least 1410 ms. There is no upper bound, so a busy test machine
    // cannot fail this check.
    QVERIFY2(took.captured(1).toDouble() >= 705.0 * kDelayMs, qPrintable(report));
}

// The error says "File access denied"; standard error names the file and the system's reason.
// As root the program runs as user nobody, whom the file's mode keeps out.
void TestHeadless::unreadableImageIsNamedWithTheReason()
{
    // A separate folder is used instead of dir_, because QTemporaryDir makes folders that their
    // owner alone may enter, and the mode of this one is opened up below.
    QTemporaryDir open;   // a folder that user nobody may pass through
    QTemporaryDir runtime;
    QVERIFY(open.isValid() && runtime.isValid());
    QCOMPARE(::chmod(QFile::encodeName(open.path()).constData(), 0755), 0);
    const QString rom = open.filePath(QStringLiteral("locked.rom"));
    QVERIFY(writeFile(rom, randomBytes(300)));
    // The mode is taken away after the file is written. Mode 0 keeps even the owner from reading,
    // but not root, hence the change of user further down.
    QCOMPARE(::chmod(QFile::encodeName(rom).constData(), 0), 0);
    const bool root = ::geteuid() == 0;
    // Qt warns on standard error about a runtime folder that belongs to another user, and the
    // comparison at the end allows no extra line. So the folder is handed to the user the program
    // will run as.
    if (root)
        QCOMPARE(::chown(QFile::encodeName(runtime.path()).constData(), 65534, 65534), 0);

    QProcess veclan;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    veclan.setProcessEnvironment(env);
    if (root)
        veclan.setChildProcessModifier([] {
            // The group has to change first: once the process has given up root it may no longer
            // call setgid(). If either call fails the child leaves through _exit(), which skips
            // the exit handlers copied from the test, and the program is not run as root.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        });
    veclan.start(kVeclan, {QStringLiteral("--headless"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("--ports"), QStringLiteral("0,0,0"), rom});
    QVERIFY(veclan.waitForStarted());
    QByteArray err;
    const QByteArray named = "veclan: cannot read " + QFile::encodeName(rom) + ": Permission denied\n";
    // Output may arrive in pieces, so it is gathered in err until the whole line is there. An
    // early end of the program also stops the wait, and the second contains() tells that case from
    // success.
    QVERIFY2(QTest::qWaitFor([&] {
                 veclan.waitForReadyRead(50);
                 err += veclan.readAllStandardError();
                 return err.contains(named) || veclan.state() == QProcess::NotRunning;
             }, 10000) && err.contains(named),
             err.constData());
    veclan.write("quit\n");
    QVERIFY(veclan.waitForFinished(10000));
    QCOMPARE(veclan.exitCode(), 0);
    err += veclan.readAllStandardError();
    // Both lines are required, in this order and with nothing else. The list stands in parentheses
    // because the macro would otherwise split its arguments at the comma inside the braces.
    QCOMPARE(QString::fromUtf8(err).split(u'\n', Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("error: File access denied."), QString::fromUtf8(named).trimmed()}));
}

// Creates a QCoreApplication, so the tests themselves need no display, while qWait() and the
// processes still have an event loop to work with.
QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
