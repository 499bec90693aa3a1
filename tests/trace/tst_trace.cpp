// The wire trace of whole loads, end to end: the program, headless, with --trace, and the probe
// with --trace of its own, on loopback. Every byte the probe received and sent must stand in
// the controller's trace once and in order, the frames must be the ones a correct controller
// sends, and the meanings must name them as the probe checked them. Loads that go wrong in
// known ways must be summed up with their sentence, and a trace that cannot be written must end
// alone, never the transfer.

#include "trace/tracewriter.h"
#include "trace/traceline.h"
#include "support/expectedframes.h"
#include "support/probeprocess.h"
#include "support/rawclient.h"
#include "support/rawmachine.h"
#include "support/testfiles.h"
#include "support/veclanprocess.h"

#include <QHostAddress>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <tuple>

using namespace veclan;
using test::Bytes;
using test::ProbeProcess;
using test::RawClient;
using test::RawMachine;
using test::VeclanProcess;

namespace {

const QString kVeclan = QStringLiteral(VECLAN_BINARY);
const QString kProbe = QStringLiteral(VECLAN_PROBE_BINARY);
constexpr int kLoadMs = 60000;
constexpr int kEventMs = 10000;
// One byte short of 191 whole blocks: 191 * 256 = 48896, so the last block still needs one byte of
// padding.
constexpr int kLargestImage = 48895;

// Status lines of the program, "File chosen" and "File sent.", each matched whole. Tests that load
// an image wait for the first before a machine connects.
const QRegularExpression kFileChosen(QStringLiteral("^status: Файл выбран$"));
const QRegularExpression kFileSent(QStringLiteral("^status: Файл отправлен\\.$"));

// A direction of a connection: port, connection, "C>M" or "M>C".
using StreamKey = std::tuple<int, std::uint64_t, std::string>;
using Streams = std::map<StreamKey, Bytes>;

// One trace file read back. Lines that do not parse are kept aside rather than dropped, so that a
// test can demand that there are none.
struct TraceFile {
    std::vector<trace::Line> lines;
    QStringList unreadable;   // lines that do not follow the grammar

    // Joins the bytes of each direction in the order of the lines. Two traces may cut the same
    // bytes into lines differently and still give equal maps. A direction without a line has no
    // entry, which is why wholeLoad can count them.
    Streams streams() const
    {
        Streams s;
        for (const trace::Line &l : lines) {
            if (l.event == trace::kToMachine || l.event == trace::kFromMachine) {
                Bytes &b = s[{l.port, l.connection, l.event}];
                b.insert(b.end(), l.bytes.begin(), l.bytes.end());
            }
        }
        return s;
    }
    // The texts after "summary" or "note" in the order written.
    QStringList words(const char *event) const
    {
        QStringList out;
        for (const trace::Line &l : lines) {
            if (l.port == 0 && l.event == event)
                out << QString::fromStdString(l.text);
        }
        return out;
    }
};

// A file that cannot be read gives no lines and no unreadable ones either, so a check of
// unreadable alone does not show that there was a trace.
TraceFile readTrace(const QString &path)
{
    TraceFile t;
    const QByteArray text = test::readFile(path);
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        if (std::optional<trace::Line> l = trace::parseLine(line.toStdString()))
            t.lines.push_back(std::move(*l));
        else
            t.unreadable << QString::fromUtf8(line);
    }
    return t;
}

Bytes bytesOf(const QByteArray &a)
{
    return Bytes(a.begin(), a.end());
}

Bytes repeated(const Bytes &unit, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// Port 0 lets the system choose, so the real numbers are known only once waitForServers has read
// them: true means that port() can be used. The image, when there is one, goes in extra, at the
// end of the command line.
bool startController(VeclanProcess &veclan, const QString &trace, const QStringList &extra = {})
{
    return veclan.start(QStringList{QStringLiteral("--headless"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("--ports"), QStringLiteral("0,0,0"), QStringLiteral("--trace"), trace}
                        + extra)
        && veclan.waitForServers();
}

// Ends the program as its operator would, so that its trace is complete.
bool quit(VeclanProcess &veclan)
{
    veclan.command(QStringLiteral("quit"));
    return veclan.waitForExit(kEventMs) && veclan.exitCode() == 0;
}

enum class Pattern { P7Dropped, ExtraClient, EarlyAcks, QuietAfterHandshake };

} // namespace

// Lets QTest carry a Pattern in a data column. The macro specialises a Qt template, so it has to
// stand outside every namespace.
Q_DECLARE_METATYPE(Pattern)

class TestTrace : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void wholeLoad_data();
    void wholeLoad();
    void pattern_data();
    void pattern();
    void traceEndsAlone_data();
    void traceEndsAlone();
    void unwritableTrace_data();
    void unwritableTrace();
    void traceThatWouldReplaceAFile_data();
    void traceThatWouldReplaceAFile();
    void unreadStandardErrorDoesNotHoldTheEnd();
    void compare_data();
    void compare();

private:
    QString file(const QString &name) const { return dir_.filePath(name); }
    // One load of a 300-byte image with both traces, for the comparisons.
    bool loadWithTraces(const QString &controllerTrace, const QString &machineTrace);

    // One folder for all the tests and their rows: a name used by two rows is the same file, which
    // most rows overwrite and compare() keeps for its later rows.
    QTemporaryDir dir_;
};

void TestTrace::initTestCase()
{
    QVERIFY(dir_.isValid());
}

void TestTrace::wholeLoad_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("probeOptions");
    QTest::newRow("300 bytes") << 300 << QStringList{};
    QTest::newRow("300 bytes, acknowledged one by one") << 300 << QStringList{QStringLiteral("--one-by-one")};
    QTest::newRow("empty image: one block of the buffer") << 0 << QStringList{};
    QTest::newRow("largest image") << kLargestImage << QStringList{};
}

// Runs one load with a trace at both ends and checks it three ways: the controller's streams
// against the probe's, then against bytes worked out here, then the meaning of the lines against
// the frames. The first check alone would miss a wrong byte that both sides recorded alike.
void TestTrace::wholeLoad()
{
    QFETCH(int, size);
    QFETCH(QStringList, probeOptions);
    const QString rom = file(QStringLiteral("whole.rom"));
    const QByteArray image = test::randomBytes(size);
    QVERIFY(test::writeFile(rom, image));
    const QString controllerTrace = file(QStringLiteral("whole-controller.trace"));
    const QString machineTrace = file(QStringLiteral("whole-machine.trace"));
    const QString out = file(QStringLiteral("whole.out"));

    VeclanProcess veclan(kVeclan);
    QVERIFY(startController(veclan, controllerTrace, {rom}));
    QVERIFY(!veclan.waitForOutput(kFileChosen, kEventMs).isEmpty());
    ProbeProcess machine(kProbe);
    machine.start(veclan, out, probeOptions + QStringList{QStringLiteral("--trace"), machineTrace});
    QVERIFY2(machine.finishedOk(kLoadMs), qPrintable(machine.report()));
    QVERIFY(!veclan.waitForOutput(kFileSent, kEventMs).isEmpty());
    QVERIFY(quit(veclan));
    QCOMPARE(veclan.errorLines(), QStringList());

    const TraceFile controller = readTrace(controllerTrace);
    const TraceFile probe = readTrace(machineTrace);
    QCOMPARE(controller.unreadable, QStringList());
    QCOMPARE(probe.unreadable, QStringList());

    // Every byte once and in order: what the probe received and sent, connection by connection.
    const Streams wire = controller.streams();
    QCOMPARE(wire.size(), std::size_t(4));
    QVERIFY(wire == probe.streams());

    // ... and what a correct controller sends, worked out from the frame layout.
    const int blocks = qMax(1, (size + 255) / 256);
    Bytes romBuf = bytesOf(image);
    romBuf.resize(std::size_t(blocks) * 256, 0x00);
    // For an empty image the count passed is 0 although romBuf holds one block of zeros. For the
    // largest image it is 191, which still fits the byte.
    const std::vector<Bytes> frames = test::transferFrames(romBuf, static_cast<std::uint8_t>(size ? blocks : 0));
    const long acks = machine.figure(QStringLiteral("acknowledgements"));
    // Each block is a header frame and eight data frames with 39 acknowledgements each, 9 * 39 =
    // 351, and 4 more belong to no frame. 300 bytes: 4 + 2 * 351 = 706.
    QCOMPARE(acks, 4L + 351L * blocks);
    Bytes p6{0x00, 0x55};
    const Bytes joined = test::joined(frames);
    p6.insert(p6.end(), joined.begin(), joined.end());
    Bytes p5{0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x4F, 0x70};
    // Ten bytes come first, then pairs of 60 70: three before the frames and 39 for each frame.
    // 300 bytes make 18 frames, so 3 + 702 = 705 pairs, and the stream has 10 + 1410 = 1420 bytes.
    const Bytes pulses = repeated({0x60, 0x70}, 3 + 39 * int(frames.size()));
    p5.insert(p5.end(), pulses.begin(), pulses.end());
    QVERIFY(wire.at({6, 1, "C>M"}) == p6);
    QVERIFY(wire.at({5, 1, "C>M"}) == p5);
    QVERIFY(wire.at({7, 1, "C>M"}) == (Bytes{0x00, 0x00}));
    QVERIFY(wire.at({5, 1, "M>C"}) == Bytes(std::size_t(acks), 0x00));

    // The meanings name each frame as it is: its kind, block, tag and image offset, whose bytes
    // are the image's there; the acknowledgements are counted to the probe's figure.
    const QByteArray received = test::readFile(out);
    // Both counters hold what was seen before the current line, so 1 + headers + data is the
    // number that a new frame must carry.
    int headers = 0;
    int data = 0;
    QString lastAck;
    for (const trace::Line &l : controller.lines) {
        const QString meaning = QString::fromStdString(l.meaning);
        static const QRegularExpression header(QStringLiteral("frame (\\d+): header frame, block (\\d+) of (\\d+), (\\d+) to go, tag ([0-9A-F]{2})$"));
        static const QRegularExpression dataHead(QStringLiteral("frame (\\d+): data frame (\\d) of block (\\d+) at image offset (\\d+), tag ([0-9A-F]{2})$"));
        static const QRegularExpression image32(QStringLiteral("frame (\\d+): image (\\d+)\\.\\.(\\d+)$"));
        // Captures the last number of a range: "acks 5..43" gives 43, and "ack 1" gives 1.
        static const QRegularExpression ackRange(QStringLiteral("acks? (?:\\d+\\.\\.)?(\\d+)"));
        if (l.port == 6 && l.event == "C>M") {
            if (const auto m = header.match(meaning); m.hasMatch()) {
                const int frame = m.captured(1).toInt();
                QCOMPARE(frame, 1 + headers + data);
                // Frame numbers start at 1, the vector at 0. Bytes 36 to 38 of a header frame hold
                // the values that the meaning spells out: the block count, the blocks to go and
                // the tag.
                const Bytes &sent = frames[std::size_t(frame - 1)];
                QVERIFY(l.bytes == sent);
                QCOMPARE(m.captured(2).toInt(), headers);
                QCOMPARE(m.captured(3).toInt(), int(sent[36]));
                QCOMPARE(m.captured(4).toInt(), int(sent[37]));
                QCOMPARE(m.captured(5).toUInt(nullptr, 16), unsigned(sent[38]));
                ++headers;
            } else if (const auto d = dataHead.match(meaning); d.hasMatch()) {
                // The ninth data frame, for example, comes with headers = 2 and data = 8: it must
                // be frame 11, data frame 0 of block 1, at offset 256, with 0x80 as its fifth
                // byte.
                QCOMPARE(d.captured(1).toInt(), 1 + headers + data);
                QCOMPARE(d.captured(2).toInt(), data % 8);
                QCOMPARE(d.captured(3).toInt(), headers - 1);
                QCOMPARE(d.captured(4).toInt(), data * 32);
                // This line carries only the head of the frame; the 32 image bytes follow on a
                // line of their own, handled below.
                QCOMPARE(int(l.bytes.size()), 6);
                QCOMPARE(int(l.bytes[4]), 0x80 + data % 8);
                ++data;
            } else if (const auto i = image32.match(meaning); i.hasMatch()) {
                const int from = i.captured(2).toInt();
                // The frame's head has already raised data, hence the - 1.
                QCOMPARE(from, (data - 1) * 32);
                QCOMPARE(i.captured(3).toInt(), from + 31);
                // Compared with the probe's file and not with image, which lacks the padding of
                // the last block. The file has to hold whole blocks, since mid() gives fewer than
                // 32 bytes at a shorter end.
                QVERIFY(l.bytes == bytesOf(received.mid(from, 32)));
            }
        }
        if (l.port == 5 && l.event == "M>C") {
            const auto a = ackRange.match(meaning);
            QVERIFY2(a.hasMatch(), l.meaning.c_str());
            lastAck = a.captured(1);
        }
    }
    // A P6 line whose meaning fits none of the patterns was passed over above, so these totals are
    // what shows that no frame went unnamed.
    QCOMPARE(headers, machine.figure(QStringLiteral("headers")));
    QCOMPARE(headers + data, machine.figure(QStringLiteral("frames")));
    QCOMPARE(lastAck.toLong(), acks);

    const QStringList summary = controller.words("summary");
    QCOMPARE(summary.filter(QStringLiteral("transfer ended at ack ")).size(), 1);
    QVERIFY(summary.contains(QStringLiteral("acknowledgements %1 received, %1 expected").arg(acks)));
    QCOMPARE(controller.words("note"), QStringList());
    QCOMPARE(probe.words("summary").filter(QStringLiteral("transfer ended at ack %1,").arg(acks)).size(), 1);
}

void TestTrace::pattern_data()
{
    QTest::addColumn<Pattern>("pattern");
    QTest::addColumn<QString>("summary");   // a summary line, whole
    QTest::addColumn<QString>("note");      // the start of its sentence

    // Ack 121 is the end of the third frame: 4 outside the frames and 3 * 39 = 117.
    QTest::newRow("P7 dropped and connected again")
        << Pattern::P7Dropped << QStringLiteral("reconnections 1: P7#2")
        << QStringLiteral("The link was initialised again once during the transfer, the first time at ack 121, "
                          "after P7#2 connected");
    QTest::newRow("a stranger's extra client on P5")
        << Pattern::ExtraClient << QStringLiteral("extra clients 1: P5#2")
        << QStringLiteral("A second client connected to P5 while P5#1 was connected (P5#2)");
    // 45 is 4 in the handshake, then 40, then 1; 82 is 4 + 2 * 39, for two frames. Frame 1 is
    // complete at ack 43, so ack 44 is the early one.
    QTest::newRow("acknowledgements before their strobes")
        << Pattern::EarlyAcks << QStringLiteral("acknowledgements 45 received, 82 expected, 1 early")
        << QStringLiteral("The machine acknowledged once before the strobe it answers was sent (first at ack 44, "
                          "before the strobes of frame 2)");
    QTest::newRow("quiet right after the handshake's answer")
        << Pattern::QuietAfterHandshake << QStringLiteral("acknowledgements 1 received, 2 expected")
        << QStringLiteral("The machine went quiet right after the answer to its first acknowledgement");
}

// Plays one disturbed load, ends the program so that the trace is complete, and looks in it for
// one summary line and one note. The load with the dropped P7 still finishes; the others are left
// unfinished when the machine closes.
void TestTrace::pattern()
{
    QFETCH(Pattern, pattern);
    QFETCH(QString, summary);
    QFETCH(QString, note);
    const QString rom = file(QStringLiteral("pattern.rom"));
    QVERIFY(test::writeFile(rom, test::randomBytes(300)));
    const QString tracePath = file(QStringLiteral("pattern.trace"));

    VeclanProcess veclan(kVeclan);
    QVERIFY(startController(veclan, tracePath, {rom}));
    QVERIFY(!veclan.waitForOutput(kFileChosen, kEventMs).isEmpty());
    if (pattern == Pattern::P7Dropped) {
        ProbeProcess machine(kProbe);
        machine.start(veclan, file(QStringLiteral("pattern.out")), {QStringLiteral("--drop-p7-after"), QStringLiteral("4")});
        QVERIFY2(machine.finishedOk(kLoadMs), qPrintable(machine.report()));
        QVERIFY(!veclan.waitForOutput(kFileSent, kEventMs).isEmpty());
    } else {
        RawMachine machine;
        QVERIFY(machine.connect(veclan));
        QVERIFY(machine.initialised());
        switch (pattern) {
        // The braces give stranger a scope; without them the later case labels would jump past its
        // construction, which C++ forbids. It lives until the link has started again.
        case Pattern::ExtraClient: {
            QVERIFY(machine.handshake());
            RawClient stranger;
            QVERIFY(stranger.connectTo(veclan.port(0)));
            // The connect finds the mask complete: the link starts again, on the first client.
            QVERIFY(machine.initialised());
            break;
        }
        case Pattern::EarlyAcks:
            // One acknowledgement too many for the header frame: it counts towards the next frame
            // before that frame's strobes have gone out.
            QVERIFY(machine.handshake());
            QVERIFY(machine.ack(40));
            // The counts are one frame's worth: 39 pulses of two bytes make 78 bytes, and the
            // frame itself has 39.
            QVERIFY(machine.expect(0, 78) && machine.expect(1, 39));
            QVERIFY(machine.ack(1));
            break;
        case Pattern::QuietAfterHandshake:
            QVERIFY(machine.step(3, 1));
            break;
        case Pattern::P7Dropped:
            break;
        }
        machine.close();
    }
    QVERIFY(quit(veclan));

    const TraceFile t = readTrace(tracePath);
    QCOMPARE(t.unreadable, QStringList());
    const QStringList summaries = t.words("summary");
    QVERIFY2(summaries.contains(summary), qPrintable(summaries.join(QLatin1Char('\n'))));
    const QStringList notes = t.words("note");
    // The summary must equal a whole line, while the note need only start one. Its text has
    // parentheses, which would be read as a group if they were not escaped.
    QVERIFY2(!notes.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(note))).isEmpty(),
             qPrintable(notes.join(QLatin1Char('\n'))));
}

void TestTrace::traceEndsAlone_data()
{
    QTest::addColumn<bool>("controller");   // whose trace fails: veclan's, or else the probe's
    QTest::addColumn<bool>("pipe");         // a pipe whose reader goes away, or else a full device
    QTest::newRow("veclan, a full device") << true << false;
    QTest::newRow("veclan, a closed pipe") << true << true;
    QTest::newRow("the probe, a full device") << false << false;
    QTest::newRow("the probe, a closed pipe") << false << true;
}

// Makes the trace of one side fail and requires that the load still delivers the image, that both
// programs end with status 0, and that one line reports the end of the trace.
void TestTrace::traceEndsAlone()
{
    QFETCH(bool, controller);
    QFETCH(bool, pipe);
    const QString rom = file(QStringLiteral("alone.rom"));
    const QByteArray image = test::randomBytes(3000);
    QVERIFY(test::writeFile(rom, image));

    // Every write to /dev/full fails for lack of space. /dev/null takes everything, so the
    // controller's trace cannot fail when the probe's is the one tested.
    QString veclanTrace = controller ? QStringLiteral("/dev/full") : QStringLiteral("/dev/null");
    int reader = -1;
    if (controller && pipe) {
        // A named pipe whose reader goes away once veclan has opened it; veclan must not
        // inherit the reader.
        veclanTrace = file(QStringLiteral("veclan.fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(veclanTrace).constData(), 0600) == 0);
        // O_NONBLOCK lets the open return although there is no writer yet. It comes before the
        // start because veclan refuses a named pipe that nobody reads.
        reader = ::open(QFile::encodeName(veclanTrace).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    }
    VeclanProcess veclan(kVeclan);
    QVERIFY(startController(veclan, veclanTrace, {rom}));
    QVERIFY(!veclan.waitForOutput(kFileChosen, kEventMs).isEmpty());
    // Closed only now that the program is up: without a reader at the start, the trace would be
    // refused instead of ending during the load.
    if (reader >= 0)
        ::close(reader);

    const QString out = file(QStringLiteral("alone.out"));
    QString report;
    if (controller || !pipe) {
        ProbeProcess machine(kProbe);
        machine.start(veclan, out, controller ? QStringList{} : QStringList{QStringLiteral("--trace"), QStringLiteral("/dev/full")});
        QVERIFY2(machine.finishedOk(kLoadMs), qPrintable(machine.report()));
        report = machine.report();
    } else {
        // The probe's trace into a pipe whose reader takes one byte and goes away; its report
        // and its exit status on standard error.
        QProcess shell;
        shell.setProcessChannelMode(QProcess::MergedChannels);
        // $0 is the probe and $@ its arguments. 3>&1 must stand before 1>&2: descriptor 3 takes
        // the pipe to head, and only then does standard output move to standard error, which keeps
        // the report out of the pipe. The status is echoed inside the braces because the
        // pipeline's own status is that of head.
        shell.start(QStringLiteral("sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("{ \"$0\" \"$@\" --trace /dev/fd/3 3>&1 1>&2; echo \"probe status $?\" >&2; } "
                                    "| head -c 1 >/dev/null"),
                     kProbe, QStringLiteral("--ports"), veclan.portsArgument(), QStringLiteral("--out"), out,
                     QStringLiteral("--timeout"), QStringLiteral("20"), QStringLiteral("--answer-limit"), QStringLiteral("0")});
        QVERIFY(shell.waitForFinished(kLoadMs));
        report = QString::fromUtf8(shell.readAll());
        QVERIFY2(report.contains(QStringLiteral("probe status 0")), qPrintable(report));
    }
    QVERIFY(!veclan.waitForOutput(kFileSent, kEventMs).isEmpty());
    QCOMPARE(test::readFile(out).left(image.size()), image);
    QVERIFY(quit(veclan));

    const QRegularExpression ended(QStringLiteral("^veclan(-probe)?: the trace to .* ended: "));
    const QStringList lines = controller ? veclan.errorLines() : report.split(QLatin1Char('\n')).filter(ended);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(ended.match(lines.first()).hasMatch(), qPrintable(lines.first()));
}

void TestTrace::unwritableTrace_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("veclan") << kVeclan << QStringList{QStringLiteral("--headless"), QStringLiteral("--ports"), QStringLiteral("0,0,0")}
                            << QStringLiteral("veclan: cannot write the trace to ");
    // Before it tries to connect: nothing listens on port 1.
    QTest::newRow("the probe") << kProbe << QStringList{QStringLiteral("--ports"), QStringLiteral("1,2,3"), QStringLiteral("--timeout"), QStringLiteral("0.1")}
                               << QStringLiteral("veclan-probe: cannot write '");
}

void TestTrace::unwritableTrace()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess p;
    p.start(program, QStringList{QStringLiteral("--trace"), file(QStringLiteral("no/such/folder/x.trace"))} + arguments);
    QVERIFY(p.waitForFinished(kEventMs));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 2);
    QVERIFY2(err.startsWith(message), qPrintable(err));
    // The probe prints one more line after its message. Both messages start with "veclan", so the
    // longer name is the one to test for.
    QCOMPARE(err.count(QLatin1Char('\n')), message.startsWith(QLatin1String("veclan-probe")) ? 2 : 1);
}

void TestTrace::traceThatWouldReplaceAFile_data()
{
    QTest::addColumn<QString>("kind");         // what stands at the trace's name
    QTest::addColumn<bool>("alsoTheImage");    // the same name given as the ROM too
    QTest::addColumn<QString>("reason");       // why it is refused; empty: it is written

    QTest::newRow("the image, named twice") << "image" << true << "it is the image; nothing was written";
    QTest::newRow("the image, the trace's name forgotten")
        << "image" << false << "the file exists and is not a trace; nothing was written";
    QTest::newRow("a named pipe without a reader") << "fifo" << false << "it is a named pipe that nobody reads";
    QTest::newRow("an earlier trace") << "trace" << false << QString();
    QTest::newRow("an empty file") << "empty" << false << QString();
}

// A trace opens without waiting, and never takes the place of a file that is not a trace: the
// program refuses it with status 2 and one line, and leaves the file as it was.
void TestTrace::traceThatWouldReplaceAFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, alsoTheImage);
    QFETCH(QString, reason);
    const QString path = file(kind + QStringLiteral(".") + kind);
    QFile::remove(path);
    QByteArray before;
    if (kind == QLatin1String("image"))
        before = test::randomBytes(300);
    else if (kind == QLatin1String("trace"))
        before = "    119568 -- trace veclan 1.0.0, the controller's side\n    119999 -- end\n";
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(test::writeFile(path, before));

    QProcess veclan;
    QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--ports"), QStringLiteral("0,0,0"), QStringLiteral("--trace"), path};
    if (alsoTheImage)
        arguments << path;
    veclan.start(kVeclan, arguments);
    QVERIFY(veclan.waitForStarted(kEventMs));
    if (!reason.isEmpty()) {
        // This covers the open as well: a plain open for writing blocks on a pipe without a
        // reader, and the wait would then time out.
        QVERIFY2(veclan.waitForFinished(kEventMs), "the program waits on its trace");
        QCOMPARE(veclan.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(veclan.readAllStandardError()),
                 QStringLiteral("veclan: cannot write the trace to %1: %2\n").arg(path, reason));
        // The pipe holds nothing to compare, and a plain open for reading would wait for a writer.
        if (kind != QLatin1String("fifo"))
            QCOMPARE(test::readFile(path), before);
        return;
    }
    veclan.write("quit\n");
    QVERIFY(veclan.waitForFinished(kEventMs));
    QCOMPARE(veclan.exitCode(), 0);
    // The earlier trace contained 119568, so the two checks together show that the file was
    // started afresh and not appended to.
    QVERIFY(test::readFile(path).contains(" -- trace veclan "));
    QVERIFY(!test::readFile(path).contains("119568"));
}

// --trace - with a standard error that its reader holds open and never reads: the trace is given
// up at the end, and the program ends with status 0 rather than wait on the reader.
void TestTrace::unreadStandardErrorDoesNotHoldTheEnd()
{
    const QString fifo = file(QStringLiteral("stderr.fifo"));
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    // Declared ahead of veclan and so destroyed after it: the reader stays open for as long as the
    // program runs. With the reader gone, writes would fail at once instead of stalling, and the
    // test would no longer cover the wait.
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });

    QProcess veclan;
    veclan.setStandardErrorFile(fifo);
    veclan.start(kVeclan, {QStringLiteral("--headless"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("--ports"), QStringLiteral("0,0,0"), QStringLiteral("--trace"), QStringLiteral("-")});
    QByteArray out;
    const QRegularExpression started(QStringLiteral("Server5 start Ok: (\\d+)"));
    QTRY_VERIFY_WITH_TIMEOUT(started.match(QString::fromUtf8(out += veclan.readAllStandardOutput())).hasMatch(), kEventMs);
    const auto port = quint16(started.match(QString::fromUtf8(out)).captured(1).toUInt());

    // Far more trace than a pipe holds: bytes from the machine that never repeat and are never
    // an acknowledgement.
    QTcpSocket machine;
    machine.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(machine.waitForConnected(kEventMs));
    QByteArray bytes(1 << 20, Qt::Uninitialized);
    // The values run from 1 to 255, so 0x00, the acknowledgement, does not occur. Neighbours
    // differ by 7 or 8 modulo 255: 1, 8, 15 at the start, and 221 to 229 from i = 250 to 251. No
    // two equal bytes stand side by side to be folded into a repeat count.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(1 + (i * 7 + i / 251) % 255);
    machine.write(bytes);
    QTRY_VERIFY_WITH_TIMEOUT(machine.bytesToWrite() == 0, kEventMs);
    // Nothing tells when the controller has read them all (the trace would, but nobody reads
    // it): a moment for it, so that the end finds the trace's thread with lines to write.
    QTest::qWait(300);
    veclan.write("quit\n");
    // The program may spend its whole exit patience on the trace, so the limit is that time plus
    // the usual one.
    const bool ended = veclan.waitForFinished(int(TraceWriter::kExitPatience.count()) + kEventMs);
    if (!ended)
        veclan.kill();
    QVERIFY2(ended, "the program waits on a reader of standard error that does not read");
    QCOMPARE(veclan.exitCode(), 0);
}

// Returns bool because a failing QVERIFY leaves only the function it stands in; the caller checks
// the result. The && chain keeps the order: the probe done, the file reported sent, and quit last,
// which completes the controller's trace.
bool TestTrace::loadWithTraces(const QString &controllerTrace, const QString &machineTrace)
{
    const QString rom = file(QStringLiteral("compare.rom"));
    if (!test::writeFile(rom, test::randomBytes(300)))
        return false;
    VeclanProcess veclan(kVeclan);
    if (!startController(veclan, controllerTrace, {rom}) || veclan.waitForOutput(kFileChosen, kEventMs).isEmpty())
        return false;
    ProbeProcess machine(kProbe);
    machine.start(veclan, file(QStringLiteral("compare.out")), {QStringLiteral("--trace"), machineTrace});
    return machine.finishedOk(kLoadMs) && !veclan.waitForOutput(kFileSent, kEventMs).isEmpty() && quit(veclan);
}

void TestTrace::compare_data()
{
    QTest::addColumn<QString>("change");     // what is done to the machine's trace
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");
    QTest::newRow("the two sides of one load") << QString() << 0 << QStringLiteral("the traces agree: 4 streams in both");
    // The third byte of the first frame's lead-in, after the initialisation's and the
    // handshake's bytes on P6.
    QTest::newRow("a byte of a frame changed") << QStringLiteral("byte") << 1
                                               << QStringLiteral("first difference: P6#1 C>M, byte 5 of the stream");
    // A 300-byte load has 706 acknowledgements. The last line of them holds the last frame's 39,
    // and 706 - 39 = 667 remain.
    QTest::newRow("the last acknowledgements missing") << QStringLiteral("line") << 1
                                                       << QStringLiteral("ends after 667 bytes");
    QTest::newRow("not a trace") << QStringLiteral("garbage") << 2 << QString();
    // The largest load has 4 + 191 * 351 = 67045 acknowledgements, far below this count. The
    // status is 2, as for a file that is no trace, and not the 1 of a difference.
    QTest::newRow("a repeat count past any load's") << QStringLiteral("hostile") << 2 << QString();
}

void TestTrace::compare()
{
    QFETCH(QString, change);
    QFETCH(int, status);
    QFETCH(QString, output);
    const QString controllerTrace = file(QStringLiteral("compare-controller.trace"));
    const QString machineTrace = file(QStringLiteral("compare-machine.trace"));
    // The load is run once and its traces serve the later rows. Each row writes its change to a
    // separate file, so the originals stay as they were.
    if (!QFile::exists(machineTrace))
        QVERIFY(loadWithTraces(controllerTrace, machineTrace));

    QByteArray text = test::readFile(machineTrace);
    QList<QByteArray> lines = text.split('\n');
    if (change == QLatin1String("byte")) {
        for (QByteArray &l : lines) {
            // Only the first match is changed, the first frame. It follows 00 55 on the stream, so
            // its third byte is byte 5. The new text keeps the line readable, which makes the
            // result a difference and not a refused file.
            if (l.contains(" P6#1 C>M 00 00 00 E6 ")) {
                l.replace(" P6#1 C>M 00 00 00 E6 ", " P6#1 C>M 00 00 01 E6 ");
                break;
            }
        }
    } else if (change == QLatin1String("line")) {
        // Searched from the end, so that the last acknowledgements go. As each one is 00, the
        // shorter stream agrees up to its end, and only its length tells the two apart.
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (lines[i].contains(" P5#1 M>C ")) {
                lines.removeAt(i);
                break;
            }
        }
    } else if (change == QLatin1String("garbage")) {
        // Index 1 keeps the opening line of the trace in place, so it is the inserted line that
        // gets the file refused.
        lines.insert(1, "this is no trace");
    } else if (change == QLatin1String("hostile")) {
        lines.insert(1, "         1 P5#1 M>C [00]x16777217");
    }
    const QString changed = file(QStringLiteral("compare-changed.trace"));
    QVERIFY(test::writeFile(changed, lines.join('\n')));

    QProcess p;
    p.start(kProbe, {QStringLiteral("--compare"), controllerTrace, changed});
    QVERIFY(p.waitForFinished(kEventMs));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(p.exitCode() == status, qPrintable(out + QString::fromUtf8(p.readAllStandardError())));
    QVERIFY2(out.contains(output), qPrintable(out));
}

// Creates a QCoreApplication, so the processes and sockets have an event loop and no display is
// needed.
QTEST_GUILESS_MAIN(TestTrace)
#include "tst_trace.moc"
