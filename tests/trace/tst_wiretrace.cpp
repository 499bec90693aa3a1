// The trace's decoder on its own: a script of wire events in, the lines it writes out. Each row
// is a short piece of a load (or a whole one) and the lines, or parts of lines, that must and
// must not come of it: what a byte means, what a frame's checks say, and the summary of a
// transfer. Given a translation, the notes of a summary come in it, and nothing else changes.

#include "trace/traceline.h"
#include "trace/wiretrace.h"
#include "support/expectedframes.h"

#include <QRegularExpression>
#include <QTest>

#include <array>

using namespace veclan;
using veclan::test::Bytes;

namespace {

QString hexOf(const Bytes &bytes)
{
    QStringList out;
    for (std::uint8_t b : bytes)
        out << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return out.join(QLatin1Char(' '));
}

QString hexOf(std::uint8_t byte)
{
    return hexOf(Bytes{byte});
}

// A script's lines: "[@micros] VERB PORT [ARGUMENTS]", VERB one of connect, disconnect, close,
// C>M, M>C, unsent (with bytes in the trace's own notation) and error (with its text). Without
// a time an event comes one microsecond after the one before. "connect PORT beside" is an extra
// client, which connects while the port's client stays the one the later lines are about.
const QStringList kConnects = {"connect 5", "connect 6", "connect 7"};

// The link initialisation as the controller sends it, port by port.
const QStringList kLinkInit = {"C>M 5 5F", "C>M 6 00", "C>M 7 00", "C>M 5 57 5F 57 5F 57 5F 57", "C>M 7 00", "C>M 5 4F"};

QStringList linkUp()
{
    // The machine's first acknowledgement, the answer and the three strobes of the handshake,
    // each acknowledged.
    return kLinkInit + QStringList{"M>C 5 00", "C>M 5 70", "C>M 6 55", "C>M 5 60 70", "M>C 5 00", "C>M 5 60 70",
                                   "M>C 5 00", "C>M 5 60 70", "M>C 5 00"};
}

// One frame on P6 at `at`, its 39 strobes, and their acknowledgements `pace` microseconds later.
QStringList frame(const Bytes &bytes, std::uint64_t at, std::uint64_t pace)
{
    return {QStringLiteral("@%1 C>M 6 %2").arg(at).arg(hexOf(bytes)), QStringLiteral("@%1 C>M 5 [60 70]x39").arg(at),
            QStringLiteral("@%1 M>C 5 [00]x39").arg(at + pace)};
}

// The image of the one-block transfers: frame n carries 32 bytes of 0x10 + n.
Bytes imageOf(int n)
{
    return Bytes(32, static_cast<std::uint8_t>(0x10 + n));
}

const std::uint8_t kTag = test::blockTag(1, 1);

// A one-block image, its header and eight data frames, frame i (from 0) answered after paces[i].
QStringList oneBlock(const std::array<std::uint64_t, 9> &paces, const Bytes &header = test::headerFrame(1, 1, kTag))
{
    QStringList script = kConnects + linkUp();
    std::uint64_t at = 10000;
    for (std::size_t i = 0; i < paces.size(); ++i) {
        const Bytes bytes = i == 0 ? header : test::dataFrame(std::uint8_t(i - 1), kTag, imageOf(int(i - 1)));
        script << frame(bytes, at, paces[i]);
        at += 10000;
    }
    return script;
}

constexpr std::array<std::uint64_t, 9> kEvenPaces = {500, 500, 500, 500, 500, 500, 500, 500, 500};

class Runner {
public:
    QString run(const QStringList &script, trace::Translate translate = nullptr)
    {
        trace::WireTrace t(trace::Side::Controller, translate);
        t.begin(0, "veclan test");
        for (const QString &line : script)
            step(t, line);
        t.end(at_ + 1);
        return QString::fromStdString(t.text());
    }

private:
    void step(trace::WireTrace &t, QString line)
    {
        if (line.startsWith(QLatin1Char('@'))) {
            const qsizetype blank = line.indexOf(QLatin1Char(' '));
            at_ = line.mid(1, blank - 1).toULongLong();
            line = line.mid(blank + 1);
        } else {
            ++at_;
        }
        const QString verb = line.section(QLatin1Char(' '), 0, 0);
        const int port = line.section(QLatin1Char(' '), 1, 1).toInt();
        const std::string rest = line.section(QLatin1Char(' '), 2).toStdString();
        std::uint64_t &connection = connections_[std::size_t(port - 5)];
        if (verb == QLatin1String("connect")) {
            const bool extra = rest == "beside";
            const std::uint64_t id = ++connects_[std::size_t(port - 5)];
            if (!extra)
                connection = id;
            t.connected(at_, port, id, 40000 + port, extra ? 2 : 1);
        } else if (verb == QLatin1String("disconnect")) {
            t.disconnected(at_, port, connection);
        } else if (verb == QLatin1String("close")) {
            t.closed(at_, port, connection);
        } else if (verb == QLatin1String("error")) {
            t.error(at_, port, connection, rest);
        } else {
            const std::optional<Bytes> bytes = trace::parseBytes(rest);
            QVERIFY2(bytes, qPrintable(line));
            if (verb == QLatin1String("unsent"))
                t.unsent(at_, port, connection, *bytes);
            else
                t.bytes(at_, port, connection,
                        verb == QLatin1String("C>M") ? trace::Direction::ToMachine : trace::Direction::FromMachine, *bytes);
        }
    }

    std::uint64_t at_ = 0;
    std::array<std::uint64_t, 3> connections_{};   // the client of each port the lines are about
    std::array<std::uint64_t, 3> connects_{};
};

// A translation that shows what it was given: the source's place holders, the last first, in
// braces before the source, its place holders kept ("{%2|%1} at ack %1, frame %2"). Filled in,
// the braces hold the numbers in the translation's order; a sentence that was filled in before
// it was translated comes with empty braces, and one that was never translated with none.
std::string marked(const char *source)
{
    const std::string text = source;
    std::string holders;
    for (std::size_t at = text.size(); at-- > 0;) {
        if (text[at] == '%' && at + 1 < text.size() && text[at + 1] >= '1' && text[at + 1] <= '9')
            holders += (holders.empty() ? "%" : "|%") + text.substr(at + 1, 1);
    }
    return "{" + holders + "} " + text;
}

// The lines of a trace, those of its notes apart.
QStringList notesOf(const QString &text)
{
    return text.split(QLatin1Char('\n')).filter(QStringLiteral(" -- note "));
}

QStringList allButNotes(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeIf([](const QString &l) { return l.contains(QLatin1String(" -- note ")); });
    return lines;
}

} // namespace

class TestWireTrace : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void notesInTheUsersLanguage_data();
    void notesInTheUsersLanguage();
};

void TestWireTrace::lines_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("wanted");   // parts of lines that come, in this order
    QTest::addColumn<QStringList>("unwanted"); // parts of lines that come nowhere

    QTest::newRow("bytes the system never took are unsent, not sent")
        << QStringList{"connect 5", "C>M 5 5F", "unsent 5 57 5F"}
        << QStringList{"P5#1 C>M 5F ; link initialisation byte 1 of 9",
                       "P5#1 unsent 57 5F ; not sent: the client was going, or too much was waiting for it"}
        << QStringList{"C>M 57 5F", "link initialisation bytes 2..3"};
    QTest::newRow("P7's two initialisation bytes, counted from 1")
        << QStringList{"connect 7", "C>M 7 00", "C>M 7 00", "connect 7", "C>M 7 00"}
        << QStringList{"P7#1 C>M 00 ; link initialisation byte 1 of 2 on P7",
                       "P7#1 C>M 00 ; link initialisation byte 2 of 2 on P7",
                       "P7#2 C>M 00 ; link initialisation byte 1 of 2 on P7"}
        << QStringList{"byte 0 of 2"};
    QTest::newRow("a failure's text on one line, DEL and line ends escaped")
        << QStringList{"connect 6", "error 6 broken\x7fpipe\nagain"}
        << QStringList{"P6#1 error broken\\x7fpipe\\x0aagain"} << QStringList{"\x7f"};
    QTest::newRow("connected again before any transfer is no reconnection")
        << kConnects + QStringList{"disconnect 7", "connect 7"} + linkUp() + frame(test::headerFrame(1, 1, kTag), 10000, 500)
        << QStringList{"P7#2 connect peer 40007", "summary trace ends during the transfer", "summary reconnections 0"}
        << QStringList{"connected again"};
    QTest::newRow("connected again after a transfer is no reconnection")
        << oneBlock(kEvenPaces) + QStringList{"disconnect 7", "connect 7"}
        << QStringList{"summary reconnections 0", "P7#2 connect peer 40007"} << QStringList{"connected again"};
    QTest::newRow("connected again during a transfer is one")
        << kConnects + linkUp() + frame(test::headerFrame(1, 1, kTag), 10000, 500)
               + QStringList{"disconnect 7", "connect 7"} + frame(test::dataFrame(0, kTag, imageOf(0)), 20000, 500)
        << QStringList{"P7#2 connect peer 40007 ; connected again during the transfer",
                       "summary trace ends during the transfer", "summary reconnections 1: P7#2"}
        << QStringList{};
    QTest::newRow("the slowest frame is the slowest, not the fastest")
        << oneBlock({700, 300, 900, 4250, 100, 800, 600, 300, 200})
        << QStringList{"summary slowest frame 4.250 ms (frame 4, from its last strobe to ack 160)"} << QStringList{};
    QTest::newRow("a header frame and data frames whose checksums are right")
        << oneBlock(kEvenPaces)
        << QStringList{"frame 1: header frame, block 0 of 1, 1 to go, tag " + hexOf(kTag),
                       "frame 2: data frame 0 of block 0 at image offset 0, tag " + hexOf(kTag) + ", image 0..31, checksum "
                           + hexOf(test::dataChecksum(0, kTag, imageOf(0))) + " right",
                       "frame 9: data frame 7 of block 0 at image offset 224, tag " + hexOf(kTag)
                           + ", image 224..255, checksum " + hexOf(test::dataChecksum(7, kTag, imageOf(7))) + " right",
                       "summary transfer ended at ack 355, after 9 frames, at image offset 256"}
        << QStringList{"should be"};
    Bytes unmarked = test::headerFrame(1, 1, kTag);
    unmarked[35] = 0x00;
    QTest::newRow("a header frame without its mark")
        << kConnects + linkUp() + frame(unmarked, 10000, 500)
        << QStringList{"frame 1: header frame, byte 35 is 00, should be 01, block 0 of 1"} << QStringList{};
    Bytes wrongSum = test::dataFrame(0, kTag, imageOf(0));
    wrongSum[38] = static_cast<std::uint8_t>(wrongSum[38] + 1);
    QTest::newRow("a data frame whose checksum is wrong")
        << kConnects + linkUp() + frame(test::headerFrame(1, 1, kTag), 10000, 500) + frame(wrongSum, 20000, 500)
        << QStringList{"checksum " + hexOf(wrongSum[38]) + ", should be " + hexOf(test::dataChecksum(0, kTag, imageOf(0)))}
        << QStringList{};
}

void TestWireTrace::lines()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, wanted);
    QFETCH(QStringList, unwanted);
    const QString text = Runner().run(script);
    const QStringList lines = text.split(QLatin1Char('\n'));
    qsizetype at = 0;
    for (const QString &part : wanted) {
        while (at < lines.size() && !lines[at].contains(part))
            ++at;
        QVERIFY2(at < lines.size(), qPrintable(QStringLiteral("no line with \"%1\" (in order) in:\n%2").arg(part, text)));
    }
    for (const QString &part : unwanted)
        QVERIFY2(!text.contains(part), qPrintable(QStringLiteral("\"%1\" in:\n%2").arg(part, text)));
}

void TestWireTrace::notesInTheUsersLanguage_data()
{
    QTest::addColumn<QStringList>("script");
    // For each note line, the braces of its sentences as the translation above fills them.
    QTest::addColumn<QStringList>("braces");

    const QStringList handshake = kConnects + linkUp() + frame(test::headerFrame(1, 1, kTag), 10000, 500);
    QTest::newRow("one acknowledgement before its strobe")
        << handshake + QStringList{"M>C 5 00"} << QStringList{"{2|44} {}"};
    QTest::newRow("two acknowledgements before their strobes")
        << handshake + QStringList{"M>C 5 00 00"} << QStringList{"{2|44|2} {}"};
    QTest::newRow("an extra client, and the link initialised again after it")
        << kConnects + linkUp() + QStringList{"connect 5 beside"} + kLinkInit
        << QStringList{"{P5#2|P5#1|P5}", "{0|P5#1|P5#2|4} {}"};
    QTest::newRow("the link initialised again after a reconnection")
        << kConnects + linkUp() + QStringList{"disconnect 7", "connect 7"} + kLinkInit + QStringList{"M>C 5 00"}
        << QStringList{"{0|P7#2|4} {}"};
    QTest::newRow("the link initialised again twice, with no connect before")
        << kConnects + linkUp() + kLinkInit + QStringList{"M>C 5 00"} + kLinkInit << QStringList{"{0|4|2} {}"};
    QTest::newRow("quiet after the answer to the first acknowledgement")
        << kConnects + kLinkInit + QStringList{"M>C 5 00", "C>M 5 70", "C>M 6 55", "C>M 5 60 70"} << QStringList{"{}"};
    QTest::newRow("a transfer without a pattern has no note") << oneBlock(kEvenPaces) << QStringList{};
}

// Translated, the notes' sentences are the translation's, with its numbers in its order, and
// every other line of the trace stays byte for byte as it is in English.
void TestWireTrace::notesInTheUsersLanguage()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, braces);
    const QString english = Runner().run(script);
    const QString translated = Runner().run(script, marked);
    QCOMPARE(allButNotes(translated), allButNotes(english));

    const QStringList notes = notesOf(translated);
    QCOMPARE(notes.size(), braces.size());
    static const QRegularExpression brace(QStringLiteral("\\{[^}]*\\} "));
    for (qsizetype i = 0; i < notes.size(); ++i) {
        QStringList found;
        for (const QRegularExpressionMatch &m : brace.globalMatch(notes[i]))
            found << m.captured().trimmed();
        QCOMPARE(found.join(QLatin1Char(' ')), braces[i]);
        // Each sentence was translated whole: without its braces the English stands.
        QCOMPARE(QString(notes[i]).remove(brace), notesOf(english)[i]);
    }
}

QTEST_APPLESS_MAIN(TestWireTrace)
#include "tst_wiretrace.moc"
