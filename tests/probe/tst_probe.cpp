/*
 * Runs the probe as a child process and judges it from outside, by exit status, printed text and
 * the file it writes. For loads, a test writes an image, starts the baseline responder on it,
 * reads back the ports the responder printed and hands them to the probe; the responder's own exit
 * status then confirms the transfer's end where the load should succeed. For command lines and
 * failed connections, plain TCP servers or nothing at all stand in for the controller. The order
 * matters: the responder must have announced its ports before the probe starts, and is waited for
 * only after the probe is done. The files of all cases share one temporary folder.
 */
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Covers a whole probe run, start included, so it has to stay well above the largest load and
// above any time limit a case gives the probe.
constexpr int kProcessMs = 60000;

// The result of one probe run. After a timeout both texts are empty as well, because runProbe
// returns before it reads them; after a crash they hold what was printed until then.
struct Run {
    int exitCode = -1; // -1: did not finish in time or crashed
    QString out;
    QString err;
};

// The baseline responder as a child process, on ports that the system picked.
class Responder {
public:
    // A failed QVERIFY returns from the test at once and skips finish(), so this is where a
    // responder left waiting is ended. The wait after the kill lets the child be gone before its
    // QProcess is destroyed.
    ~Responder()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Starts the responder on `rom` and returns only once it has announced its ports, so ports()
    // is empty until this has returned true. The extra options go before the image's path.
    bool start(const QString &rom, const QStringList &extra)
    {
        process_.start(VECLAN_BASELINE_PATH, QStringList{"--ports", "0,0,0"} + extra + QStringList{rom});
        if (!process_.waitForStarted(10000))
            return false;
        QByteArray line;
        // Standard output may arrive in pieces, so they are joined until a line is complete. The
        // 10 seconds apply to each piece, not to the whole line; a responder that exits without
        // printing makes the wait fail and start() return false.
        while (!line.endsWith('\n')) {
            if (!process_.waitForReadyRead(10000))
                return false;
            line += process_.readAllStandardOutput();
        }
        const QByteArray prefix = "listening ";
        if (!line.startsWith(prefix))
            return false;
        // From "listening 40001,40002,40003\n" this keeps "40001,40002,40003", which is passed on
        // unchanged as the value of the probe's --ports.
        ports_ = QString::fromLatin1(line.mid(prefix.size()).trimmed());
        return true;
    }

    QString ports() const { return ports_; }

    // The responder's exit status once it is done: 0 only when it saw the transfer's end.
    int finish()
    {
        // A timeout and a crash both give -1, which no test accepts. Call this once per run:
        // waitForFinished also returns false for a process already known to have finished.
        if (!process_.waitForFinished(10000) || process_.exitStatus() != QProcess::NormalExit)
            return -1;
        return process_.exitCode();
    }

private:
    QProcess process_;
    QString ports_;
};

// Blocks until the probe is done. A probe that cannot be started takes the same path as one that
// runs too long, since waitForFinished fails for both, and comes back with exit code -1.
Run runProbe(const QStringList &args)
{
    QProcess probe;
    probe.start(VECLAN_PROBE_PATH, args);
    Run run;
    if (!probe.waitForFinished(kProcessMs)) {
        probe.kill();
        probe.waitForFinished(5000);
        return run;
    }
    // After a crash exitCode() means nothing, so the -1 stays; the output is still read below to
    // show up in the failure text.
    if (probe.exitStatus() == QProcess::NormalExit)
        run.exitCode = probe.exitCode();
    run.out = QString::fromUtf8(probe.readAllStandardOutput());
    run.err = QString::fromUtf8(probe.readAllStandardError());
    return run;
}

// The seed depends on the size alone, so the same size gives the same bytes in every run and a
// failure can be repeated. The loop sets each byte, which is why the array may start
// uninitialised; size 0 gives an empty image.
QByteArray randomImage(int size)
{
    QRandomGenerator generator(static_cast<quint32>(size) + 7u);
    QByteArray image(size, Qt::Uninitialized);
    for (char &byte : image)
        byte = static_cast<char>(generator.bounded(256));
    return image;
}

// What the probe must have received: the image, padded with the buffer's zeros to whole
// blocks, at least one.
QByteArray paddedToBlocks(const QByteArray &image)
{
    // Rounds up to whole blocks of 256: 300 bytes give 555 / 256 = 2 blocks and 212 zeros, 256
    // bytes give 1 block and no zeros. An empty image would give 0, which qMax raises to 1, hence
    // 256 zeros.
    const int blocks = qMax(1, (int(image.size()) + 255) / 256);
    return image + QByteArray(blocks * 256 - image.size(), '\0');
}

// Returns the full path, or an empty string when the file could not be opened or fully written. A
// file of the same name is replaced, so each case may reuse "image.rom". The file is closed on
// return, before another process opens it.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// The text for a file that cannot be opened is deliberately not empty: a test that expects an
// empty file must fail when there is no file at all.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

QString failureText(const Run &run)
{
    // The last two texts go in through one arg() call, which replaces both in a single pass; a
    // "%3" inside the probe's output is therefore left as it is.
    return QString("exit %1\nstdout:\n%2\nstderr:\n%3").arg(run.exitCode).arg(run.out, run.err);
}

// Answers on loopback take tens of microseconds, but the tests share two CPUs with others;
// the limit here only keeps the measurement honest, the late-answer case tests the check.
const QStringList kRelaxedTiming{"--answer-limit", "500"};

} // namespace

// Qt Test runs each slot once per row of the `_data` slot with the same name, so the two must
// agree on column names and types.
class TestProbe : public QObject {
    Q_OBJECT
private slots:
    void completeLoad_data();
    void completeLoad();
    void violation_data();
    void violation();
    void reconnect_data();
    void reconnect();
    void stayWaitsForTheImageOpenedAgain();
    void exitStatus_data();
    void exitStatus();
    void compareRefusesWhatIsNoTrace_data();
    void compareRefusesWhatIsNoTrace();

private:
    // Lives as long as the test object, so files of one case are still there for the next.
    // "received.bin" in particular may hold an earlier load when a probe starts.
    QTemporaryDir dir_;
};

void TestProbe::completeLoad_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("probeArgs");
    QTest::addColumn<int>("blocks");

    QTest::newRow("empty image: one block of the buffer") << 0 << QStringList{} << 1;
    QTest::newRow("one byte") << 1 << QStringList{} << 1;
    QTest::newRow("300 bytes, two blocks") << 300 << QStringList{} << 2;
    QTest::newRow("300 bytes acknowledged one by one") << 300 << QStringList{"--one-by-one"} << 2;
    // One byte short of 191 * 256 = 48896, so the last block ends in a single padding zero.
    QTest::newRow("largest image, 191 blocks") << 48895 << QStringList{} << 191;
}

void TestProbe::completeLoad()
{
    QFETCH(int, size);
    QFETCH(QStringList, probeArgs);
    QFETCH(int, blocks);
    const QByteArray image = randomImage(size);
    const QString rom = writeFile(dir_, "image.rom", image);
    const QString out = dir_.filePath("received.bin");
    QVERIFY(!rom.isEmpty());

    Responder responder;
    QVERIFY(responder.start(rom, {}));
    const Run run = runProbe(QStringList{"--ports", responder.ports(), "--out", out} + kRelaxedTiming + probeArgs);
    QVERIFY2(run.exitCode == 0, qPrintable(failureText(run)));
    // Checked after the probe's status, so that a failed probe is reported with its own output
    // first.
    QCOMPARE(responder.finish(), 0);
    QVERIFY(readFile(out) == paddedToBlocks(image));
    // The line breaks on both sides make the whole line match: "blocks: 1" is not found in
    // "blocks: 191".
    QVERIFY2(run.out.contains(QString("\nblocks: %1\n").arg(blocks)), qPrintable(run.out));
    // Four to start (the first and three handshake pulses), then 39 for each of 9 frames a block.
    QVERIFY2(run.out.contains(QString("\nacknowledgements: %1\n").arg(4 + 351 * blocks)), qPrintable(run.out));

    // The slowest answers, slowest first, each with its acknowledgement; the first is the max.
    const QRegularExpressionMatch max = QRegularExpression("\nanswer max: ([0-9.]+ ms)\n").match(run.out);
    const QRegularExpressionMatch line = QRegularExpression("\nslowest answers: ([^\n]*)\n").match(run.out);
    QVERIFY2(max.hasMatch() && line.hasMatch(), qPrintable(run.out));
    const QStringList slowest = line.captured(1).split(", ");
    // The list stops at five entries. The smallest load, one block, already has 3 + 9 = 12 to
    // choose from, so each row here expects five.
    QCOMPARE(slowest.size(), qMin(5, 3 + 9 * blocks));
    // The captured maximum includes its unit, so the first entry has to begin with the same
    // number, written the same way, followed by " ms (acknowledgement ".
    QVERIFY2(slowest.first().startsWith(max.captured(1) + " (acknowledgement "), qPrintable(run.out));
    // Starts above any real time so that the first entry passes; after that equal neighbours are
    // allowed, since rounded times may coincide.
    double previous = 1e9;
    for (const QString &answer : slowest) {
        const QRegularExpressionMatch m = QRegularExpression("^([0-9.]+) ms \\(acknowledgement (\\d+)\\)$").match(answer);
        QVERIFY2(m.hasMatch() && m.captured(2).toLong() >= 1, qPrintable(answer));
        QVERIFY2(m.captured(1).toDouble() <= previous, qPrintable(run.out));
        previous = m.captured(1).toDouble();
    }
}

void TestProbe::violation_data()
{
    QTest::addColumn<QStringList>("responderArgs");
    QTest::addColumn<QStringList>("probeArgs");
    QTest::addColumn<QString>("message");

    // Frames, data frames and blocks count from 0: frame 0 is the header of block 0, frame 1 its
    // data frame 0, so frame 2 is data frame 1. Rows without --corrupt-frame expect the fault
    // there.
    const QString frame2 = "protocol violation: frame 2 (data frame 1 of block 0), ";
    QTest::newRow("bad data checksum")
        << QStringList{"--corrupt", "checksum"} << kRelaxedTiming << frame2 + "offset 38 (checksum): expected ";
    // Nine frames make a block, so frames 0 to 8 belong to block 0 and frame 9 is the header of
    // block 1. The image must be longer than 256 bytes for that frame to come.
    QTest::newRow("bad header checksum")
        << QStringList{"--corrupt", "checksum", "--corrupt-frame", "9"} << kRelaxedTiming
        << "protocol violation: frame 9 (header of block 1), offset 38 (tag and checksum): expected 0x04, got 0x05";
    QTest::newRow("wrong tag, checksum fitting it")
        << QStringList{"--corrupt", "tag"} << kRelaxedTiming << frame2 + "offset 5 (tag): expected 0x05, got 0x06";
    QTest::newRow("data frames out of order")
        << QStringList{"--corrupt", "order"} << kRelaxedTiming << frame2 + "offset 4 (index): expected 0x81, got 0x82";
    QTest::newRow("broken lead-in")
        << QStringList{"--corrupt", "lead-in"} << kRelaxedTiming << frame2 + "offset 3 (lead-in): expected 0xE6, got 0xE7";
    QTest::newRow("strobe before its byte")
        << QStringList{"--corrupt", "strobe-early"} << kRelaxedTiming << frame2 + "offset 38: strobe before its byte";
    // The only row with a tight limit, 10 ms instead of 500. Acknowledgement 82 is 4 to start plus
    // 39 for each of frames 0 and 1, so its answer opens frame 2. The expected text stops before
    // the measured time, which varies.
    QTest::newRow("late answer")
        << QStringList{"--corrupt", "late"} << QStringList{"--answer-limit", "10"}
        << frame2 + "offset 0: the answer to acknowledgement 82 came after ";
}

void TestProbe::violation()
{
    QFETCH(QStringList, responderArgs);
    QFETCH(QStringList, probeArgs);
    QFETCH(QString, message);
    const QString rom = writeFile(dir_, "image.rom", randomImage(300));
    const QString out = dir_.filePath("received.bin");

    Responder responder;
    QVERIFY(responder.start(rom, responderArgs));
    const Run run = runProbe(QStringList{"--ports", responder.ports(), "--out", out} + probeArgs);
    // Status 1 stands for a protocol violation here, apart from 2 for bad arguments or files and 3
    // for a controller that is not there or stops answering.
    QVERIFY2(run.exitCode == 1, qPrintable(failureText(run)));
    // Compares only the beginning, so a row may leave out values at the end of the message, but
    // nothing may be printed before it.
    QVERIFY2(run.err.startsWith("veclan-probe: " + message), qPrintable(run.err));
    // The file must exist and hold nothing, as readFile gives text for a missing one. Bytes left
    // by an earlier load would fail this too.
    QVERIFY2(readFile(out).isEmpty(), "a broken load must leave no image");
}

void TestProbe::reconnect_data()
{
    QTest::addColumn<int>("dropAfter");
    QTest::addColumn<int>("frames");

    // 300 bytes: 18 frames from the start. After the drop the controller goes on from SendPos
    // with a header for its block; from a position inside a block, every block from there on
    // covers the 256 bytes from that position.
    QTest::newRow("after the first header: block 0 again") << 1 << 1 + 18;
    // A header and three data frames of 32 bytes put the position at 96. Of the 512 padded bytes
    // 416 remain, which takes two blocks of 256, so 18 more frames: 22 in all.
    QTest::newRow("mid block, SendPos 96") << 4 << 4 + 18;
    // Block 0 is complete after 9 frames, so nothing is sent twice and the total is the usual 18.
    QTest::newRow("at the block boundary: block 1 follows") << 9 << 9 + 9;
    // All 18 frames have arrived, yet the controller answers the new connection with another block
    // of 9, making 27.
    QTest::newRow("after the last frame: one more block") << 18 << 18 + 9;
}

void TestProbe::reconnect()
{
    QFETCH(int, dropAfter);
    QFETCH(int, frames);
    const QByteArray image = randomImage(300);
    const QString rom = writeFile(dir_, "image.rom", image);
    const QString out = dir_.filePath("received.bin");

    Responder responder;
    // Every row drops a connection in the course of the load, so the responder is told to accept a
    // new one.
    QVERIFY(responder.start(rom, {"--allow-reconnect"}));
    const Run run = runProbe(QStringList{"--ports", responder.ports(), "--out", out, "--drop-p7-after",
                                         QString::number(dropAfter)} + kRelaxedTiming);
    QVERIFY2(run.exitCode == 0, qPrintable(failureText(run)));
    QCOMPARE(responder.finish(), 0);
    // Frames sent again, or blocks that start at another position, must still leave each byte at
    // its place: the file equals that of an undisturbed load.
    QVERIFY(readFile(out) == paddedToBlocks(image));
    QVERIFY2(run.out.contains(QString("\nframes: %1\n").arg(frames)), qPrintable(run.out));
    QVERIFY2(run.out.contains("\nreconnects: 1\n"), qPrintable(run.out));
}

// The responder serves one load and leaves: the probe, staying on the line for the
// initialisation of an image opened again, says what it was waiting for.
void TestProbe::stayWaitsForTheImageOpenedAgain()
{
    const QByteArray image = randomImage(300);
    const QString rom = writeFile(dir_, "image.rom", image);
    const QString out = dir_.filePath("received.bin");

    Responder responder;
    QVERIFY(responder.start(rom, {}));
    const Run run = runProbe(QStringList{"--ports", responder.ports(), "--out", out, "--stay"} + kRelaxedTiming);
    QVERIFY2(run.exitCode == 3, qPrintable(failureText(run)));
    // Shows that the load itself was completed, so the probe's status 3 comes from the wait after
    // it.
    QCOMPARE(responder.finish(), 0);
    // The responder closes its three ports at once: whichever the probe finds closed first.
    const QRegularExpression said("^veclan-probe: the controller closed P[567], waiting for a new initialisation "
                                  "after the load \\(P5 0 of 9 bytes, P6 0 of 1, P7 0 of 2\\)\n$");
    // The pattern is anchored at both ends, so this message must be all of standard error. Its
    // zero counts say that no byte of a new initialisation came on any of the three ports.
    QVERIFY2(said.match(run.err).hasMatch(), qPrintable(run.err));
}

// `text` is looked for in standard output when `status` is 0 and in standard error otherwise.
// "%DIR%" in an argument becomes the temporary folder when the row runs.
void TestProbe::exitStatus_data()
{
    QTest::addColumn<QString>("controller"); // "silent", "refused" or "" (not needed)
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");

    QTest::newRow("help") << "" << QStringList{"--help"} << 0 << "Usage: veclan-probe";
    QTest::newRow("version") << "" << QStringList{"--version"} << 0 << "veclan-probe ";
    QTest::newRow("two ports") << "" << QStringList{"--ports", "1,2"} << 2 << "option '--ports' needs three port numbers";
    QTest::newRow("port zero") << "" << QStringList{"--ports", "0,1,2"} << 2 << "option '--ports' needs";
    QTest::newRow("port beyond 65535") << "" << QStringList{"--ports=1,2,70000"} << 2 << "option '--ports' needs";
    QTest::newRow("timeout zero") << "" << QStringList{"--timeout", "0"} << 2 << "option '--timeout' needs";
    QTest::newRow("timeout not a number") << "" << QStringList{"--timeout", "soon"} << 2 << "option '--timeout' needs";
    QTest::newRow("drop after no frames") << "" << QStringList{"--drop-p7-after", "0"} << 2 << "option '--drop-p7-after'";
    // Frames carry 32 bytes, and 40 lies 8 bytes into the second one.
    QTest::newRow("start between frames") << "" << QStringList{"--from", "40"} << 2 << "option '--from' needs an image offset";
    // 49184 is 1537 * 32, a proper frame start, so only the upper limit can refuse it.
    QTest::newRow("start beyond the buffer") << "" << QStringList{"--from=49184"} << 2 << "option '--from' needs";
    QTest::newRow("option without its value") << "" << QStringList{"--out"} << 2 << "option '--out' needs a file name";
    QTest::newRow("unknown option") << "" << QStringList{"--frobnicate"} << 2 << "unknown option '--frobnicate'";
    QTest::newRow("unknown short option") << "" << QStringList{"-x"} << 2 << "unknown option '-x'";
    QTest::newRow("short help") << "" << QStringList{"-h"} << 0 << "Usage: veclan-probe";
    QTest::newRow("short version") << "" << QStringList{"-V"} << 0 << "veclan-probe ";
    QTest::newRow("-v, as veclan takes it") << "" << QStringList{"-v"} << 0 << "veclan-probe ";
    // The "-1" has to be taken as the option's value: read as an option of its own it would give
    // another message.
    QTest::newRow("acknowledgements delayed by a negative time") << "" << QStringList{"--ack-delay", "-1"} << 2
                                                                 << "option '--ack-delay' needs a number of milliseconds";
    QTest::newRow("abbreviated option") << "" << QStringList{"--vers"} << 0 << "veclan-probe ";
    QTest::newRow("value after '='") << "" << QStringList{"--timeout=soon"} << 2
                                     << "option '--timeout' needs a number of seconds greater than 0, not 'soon'";
    QTest::newRow("an argument") << "" << QStringList{"image.rom"} << 2 << "unexpected argument 'image.rom'";
    QTest::newRow("'--' ends the options") << "" << QStringList{"--", "--help"} << 2
                                           << "unexpected argument '--help'";
    QTest::newRow("a bad command line points to --help") << "" << QStringList{"--bogus"} << 2
                                                         << "\nTry 'veclan-probe --help'.\n";
    QTest::newRow("--trace without its file") << "" << QStringList{"--trace"} << 2 << "option '--trace' needs a file name";
    QTest::newRow("--compare with one file") << "" << QStringList{"--compare", "a.trace"} << 2
                                             << "option '--compare' needs two trace files";
    // --compare takes two files, so the third is left over and named as an ordinary argument.
    QTest::newRow("--compare with three files") << "" << QStringList{"--compare", "a", "b", "c"} << 2
                                                << "unexpected argument 'c'";
    QTest::newRow("a trace in a missing folder")
        << "" << QStringList{"--trace", "%DIR%/missing/wire.trace"} << 2 << "cannot write '";
    QTest::newRow("output in a missing folder")
        << "" << QStringList{"--out", "%DIR%/missing/image.bin"} << 2 << "cannot write";
    // The short timeout keeps these rows quick, as the probe goes on trying until it is over.
    QTest::newRow("nothing listens") << "refused" << QStringList{"--timeout", "0.3"} << 3 << "cannot connect to P5 at 127.0.0.1:";
    QTest::newRow("nothing listens: what to check") << "refused" << QStringList{"--timeout", "0.3"} << 3
                                                    << "(tried for 0.3 s). Is the controller running, and are the ports right?";
    QTest::newRow("controller never initialises")
        << "silent" << QStringList{"--timeout", "0.3"} << 3 << "waiting for the initialisation";
    QTest::newRow("controller never initialises: what to check")
        << "silent" << QStringList{"--timeout", "0.3"} << 3 << "is an image loaded? Are the ports right (P5,P6,P7 = ";
    QTest::newRow("a switch with a value") << "" << QStringList{"--stay=yes"} << 2 << "unknown option '--stay'";
}

void TestProbe::exitStatus()
{
    QFETCH(QString, controller);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, text);

    // A silent controller accepts (the system does that for it) and never sends anything.
    std::vector<std::unique_ptr<QTcpServer>> servers;
    QStringList ports;
    if (!controller.isEmpty()) {
        // The servers stay open together while the ports are collected, so the system cannot give
        // the same port out twice.
        for (int i = 0; i < 3; ++i) {
            servers.push_back(std::make_unique<QTcpServer>());
            QVERIFY(servers.back()->listen(QHostAddress::LocalHost));
            ports << QString::number(servers.back()->serverPort());
        }
        // Closes the listeners but keeps their numbers, which gives three ports that were free a
        // moment ago and that nothing should listen on now.
        if (controller == "refused")
            servers.clear();
        args << "--ports" << ports.join(',');
    }
    args.replaceInStrings("%DIR%", dir_.path());

    const Run run = runProbe(args);
    QVERIFY2(run.exitCode == status, qPrintable(failureText(run)));
    QVERIFY2((status == 0 ? run.out : run.err).contains(text), qPrintable(failureText(run)));
}

void TestProbe::compareRefusesWhatIsNoTrace_data()
{
    // Also the name of the file used in the temporary folder; "missing" is simply never created.
    QTest::addColumn<QString>("file");   // what --compare is given first
    QTest::addColumn<QString>("line");   // the one line on standard error; %PATH%: the file

    QTest::newRow("bytes of another kind") << "binary" << "veclan-probe: '%PATH%' is not a wire trace (of veclan --trace or veclan-probe --trace)";
    QTest::newRow("a missing file") << "missing" << "veclan-probe: cannot read '%PATH%': No such file or directory";
    QTest::newRow("a folder") << "folder" << "veclan-probe: cannot read '%PATH%': Is a directory";
}

// A file that is no trace is said to be none in one line, with none of its bytes on the
// terminal; one that cannot be read gets the system's reason.
void TestProbe::compareRefusesWhatIsNoTrace()
{
    QFETCH(QString, file);
    QFETCH(QString, line);
    QString path = dir_.filePath(file);
    // The length is given because the bytes contain a zero, at which a plain C string would end.
    // The 17 bytes include terminal control sequences, which would show if the probe echoed the
    // file.
    if (file == "binary")
        path = writeFile(dir_, "binary", QByteArray("\x1b[2J\x1b]0;title\x07\0\x7f\n", 17) + randomImage(500));
    else if (file == "folder")
        QVERIFY(QDir(dir_.path()).mkpath(file));
    QVERIFY(!path.isEmpty());

    // The same path is given twice, yet one message is expected: the probe must stop at the first
    // file it cannot use.
    const Run run = runProbe({"--compare", path, path});
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    // Compares standard error as a whole, so a second line or any byte of the file makes the test
    // fail.
    QCOMPARE(run.err, line.replace("%PATH%", path) + u'\n');
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestProbe)
#include "tst_probe.moc"
