// The lines of a wire trace: how bytes are written, runs of a unit with their count among them,
// and how a line is read back, as the comparison of two traces reads them.

#include "trace/traceline.h"

#include <QTest>

using namespace veclan::trace;
using Bytes = std::vector<std::uint8_t>;

// Checks the text form of a trace in both directions, one table row at a time: Qt Test calls a
// _data method first, then runs the method of the same name once for each row, which fetches its
// columns by name. Byte rows are formatted and parsed back, so their text must be exactly what the
// writer gives. Line rows are taken apart by parseLine, and the parsed start is compared with what
// lineStart writes. The refusal tables hold text for which the parsers must return an empty
// optional.
Q_DECLARE_METATYPE(Bytes)

namespace {

Bytes times(const Bytes &unit, int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// Takes a by value, so the caller's bytes stay as they are and the copy grows. As + binds tighter
// than <<, a row's joined bytes are complete before they enter the table.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Qt Test finds the tests as private slots through the meta-object, so a new slot here runs as a
// test by itself unless its name ends in _data.
class TestTraceLine : public QObject {
    Q_OBJECT
private slots:
    void bytes_data();
    void bytes();
    void notBytes_data();
    void notBytes();
    void line_data();
    void line();
    void notALine_data();
    void notALine();
};

void TestTraceLine::bytes_data()
{
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("one byte") << Bytes{0x5F} << "5F";
    QTest::newRow("a strobe pulse") << Bytes{0x60, 0x70} << "60 70";
    QTest::newRow("a frame's 39 strobe pulses") << times({0x60, 0x70}, 39) << "[60 70]x39";
    QTest::newRow("39 acknowledgements") << Bytes(39, 0x00) << "[00]x39";
    QTest::newRow("three zeros of a lead-in stay") << Bytes{0x00, 0x00, 0x00, 0xE6} << "00 00 00 E6";
    QTest::newRow("four equal bytes") << Bytes(4, 0xAA) << "[AA]x4";
    // Two pairs are four bytes and stay written out, though four equal bytes fold; a pair folds
    // from its third time on, as the next row shows.
    QTest::newRow("two pairs stay") << Bytes{0x57, 0x5F, 0x57, 0x5F} << "57 5F 57 5F";
    QTest::newRow("InitPair three times") << times({0x57, 0x5F}, 3) << "[57 5F]x3";
    // Nine bytes: the unit is taken from the first byte on, so four times 5F 57 make eight and the
    // 4F is left over.
    QTest::newRow("the initialisation on P5, in one read")
        << Bytes{0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x4F} << "[5F 57]x4 4F";
    QTest::newRow("a header frame")
        << Bytes{0x00, 0x00, 0x00, 0xE6} + Bytes(31, 0x00) + Bytes{0x01, 0x02, 0x02, 0x05}
        << "00 00 00 E6 [00]x31 01 02 02 05";
    QTest::newRow("zeros after a pair") << Bytes{0x60, 0x70} + Bytes(6, 0x00) << "60 70 [00]x6";
    // The first byte belongs to no run, as 01 00 is not followed by another 01 00; the five zeros
    // after it then fold as a unit of one.
    QTest::newRow("a run of zeros longer than the pairs around it")
        << Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00} << "01 [00]x5";
}

void TestTraceLine::bytes()
{
    QFETCH(Bytes, bytes);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(formatBytes(bytes)), text);
    const std::optional<Bytes> back = parseBytes(text.toStdString());
    // Ends the row here if parsing failed, before the empty optional would be dereferenced.
    QVERIFY(back);
    QVERIFY(*back == bytes);
}

void TestTraceLine::notBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << "";
    QTest::newRow("one digit") << "5";
    QTest::newRow("no hex digit") << "5G";
    QTest::newRow("two blanks") << "00  00";
    QTest::newRow("a blank at the end") << "00 ";
    QTest::newRow("a count of none") << "[00]x0";
    QTest::newRow("a run without its count") << "[00]";
    QTest::newRow("a unit of three bytes") << "[00 11 22]x2";
    QTest::newRow("an x without a number") << "[00]x";
    // A hostile trace's count would make the reader hold more than any load's trace.
    QTest::newRow("a count past any load's") << "[00]x16777217";
    // The count is 2^64 + 1, which would wrap to 1 in 64 bits and pass for a valid count.
    QTest::newRow("a count past 64 bits") << "[60 70]x18446744073709551617";
}

void TestTraceLine::notBytes()
{
    QFETCH(QString, text);
    QVERIFY(!parseBytes(text.toStdString()));
}

void TestTraceLine::line_data()
{
    QTest::addColumn<QString>("text");
    // The rows wrap their numbers in quint64 because a value's type must match its column's
    // exactly; a plain int would not be accepted.
    QTest::addColumn<quint64>("micros");
    QTest::addColumn<int>("port");
    QTest::addColumn<quint64>("connection");
    QTest::addColumn<QString>("event");
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<QString>("meaning");
    QTest::newRow("strobes with their meaning")
        << "    183520 P5#1 C>M [60 70]x39 ; strobes 1..39 of frame 1" << quint64(183520) << 5 << quint64(1)
        << "C>M" << times({0x60, 0x70}, 39) << "strobes 1..39 of frame 1";
    QTest::newRow("acknowledgements without one")
        << "7 P5#12 M>C 00 00" << quint64(7) << 5 << quint64(12) << "M>C" << Bytes{0, 0} << "";
    QTest::newRow("a connect") << "    183402 P7#2 connect peer 40112" << quint64(183402) << 7 << quint64(2)
                               << "connect" << Bytes{} << "";
    QTest::newRow("an error without a client")
        << "        12 P6#0 error List index out of bounds (0)" << quint64(12) << 6 << quint64(0) << "error" << Bytes{}
        << "";
    // With -- in place of a port, port and connection read as 0, and the meaning stays empty
    // although the text holds the separator.
    QTest::newRow("a summary's ' ; ' is its text")
        << "        99 -- note one ; two" << quint64(99) << 0 << quint64(0) << "note" << Bytes{} << "";
    QTest::newRow("the last line") << "       100 -- end" << quint64(100) << 0 << quint64(0) << "end" << Bytes{} << "";
}

void TestTraceLine::line()
{
    QFETCH(QString, text);
    QFETCH(quint64, micros);
    QFETCH(int, port);
    QFETCH(quint64, connection);
    QFETCH(QString, event);
    QFETCH(Bytes, bytes);
    QFETCH(QString, meaning);
    const std::optional<Line> l = parseLine(text.toStdString());
    QVERIFY(l);
    QCOMPARE(quint64(l->micros), micros);
    QCOMPARE(l->port, port);
    QCOMPARE(quint64(l->connection), connection);
    QCOMPARE(QString::fromStdString(l->event), event);
    QVERIFY(l->bytes == bytes);
    QCOMPARE(QString::fromStdString(l->meaning), meaning);
    // Written again from its parts, the line starts as it did.
    QVERIFY(text.trimmed().startsWith(QString::fromStdString(lineStart(micros, port, connection)).trimmed()));
}

void TestTraceLine::notALine_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("no time") << "P5#1 C>M 00";
    QTest::newRow("no such port") << "1 P8#1 C>M 00";
    QTest::newRow("a port without its connection") << "1 P5 C>M 00";
    QTest::newRow("no event") << "1 P5#1";
    // Bad bytes refuse the whole line; it does not come back with its bytes left empty.
    QTest::newRow("bytes that are none") << "1 P5#1 C>M zz";
    QTest::newRow("a word after the time") << "1 now P5#1 C>M 00";
}

void TestTraceLine::notALine()
{
    QFETCH(QString, text);
    QVERIFY(!parseLine(text.toStdString()));
}

QTEST_APPLESS_MAIN(TestTraceLine)
#include "tst_traceline.moc"
