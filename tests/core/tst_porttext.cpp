/*
 * Pins down what portTextToInt accepts and what it refuses, one table of texts for each side. An
 * accepted text must give exactly the listed int; a refused one must throw Error with a message
 * that quotes it. Both checks run once per row and fetch the columns by name, so column names and
 * types must match between a table and its check.
 */
#include "engine/error.h"
#include "core/porttext.h"

#include <QTest>

using namespace veclan;

class TestPortText : public QObject {
    Q_OBJECT
private slots:
    void converts_data();
    void converts();
    void refuses_data();
    void refuses();
};

void TestPortText::converts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    QTest::newRow("default port") << "30360" << 30360;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading zeros") << "000123" << 123;
    QTest::newRow("leading blanks") << "   30361" << 30361;
    QTest::newRow("plus sign") << "+30362" << 30362;
    QTest::newRow("minus sign") << "-1" << -1;
    QTest::newRow("blanks then sign") << "  -42" << -42;
    QTest::newRow("hex with $") << "$1F" << 0x1F;
    QTest::newRow("hex with 0x") << "0x7FFF" << 0x7FFF;
    QTest::newRow("hex with 0X") << "0X10" << 0x10;
    QTest::newRow("hex lower-case digits") << "$abcd" << 0xABCD;
    // The sign comes before the hex prefix: minus, then $10, which is 16, gives -16.
    QTest::newRow("negative hex") << "-$10" << -16;
    // Eight hex digits fill all 32 bits and are read as two's complement, so $FFFFFFFF is -1 and
    // not an overflow.
    QTest::newRow("eight hex digits, all ones") << "$FFFFFFFF" << -1;
    QTest::newRow("eight hex digits, top bit") << "$80000000" << std::numeric_limits<int>::min();
    // Eleven digits, but the three leading zeros do not count towards the limit of eight.
    QTest::newRow("hex zeros before eight digits") << "$00012345678" << 0x12345678;
    QTest::newRow("int32 max") << "2147483647" << std::numeric_limits<int>::max();
    QTest::newRow("int32 min") << "-2147483648" << std::numeric_limits<int>::min();
    // The conversion sets no port range: 70000 passes although a port ends at 65535.
    QTest::newRow("beyond 16 bits") << "70000" << 70000;
}

void TestPortText::converts()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(portTextToInt(text), value);
}

void TestPortText::refuses_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << "   ";
    QTest::newRow("letters") << "abc";
    QTest::newRow("trailing blank") << "30360 ";
    QTest::newRow("blank inside") << "303 60";
    QTest::newRow("sign alone") << "-";
    QTest::newRow("blank after sign") << "- 1";
    QTest::newRow("two signs") << "+-1";
    // Only blanks may lead; other white space is refused.
    QTest::newRow("tab before digits") << "\t1";
    QTest::newRow("digits then letter") << "123x";
    QTest::newRow("$ alone") << "$";
    QTest::newRow("0x alone") << "0x";
    QTest::newRow("hex digit in decimal") << "12AB";
    QTest::newRow("nine hex digits") << "$123456789";
    // One above the int32 maximum. Decimal text does not wrap to a negative value as eight hex
    // digits do.
    QTest::newRow("2147483648") << "2147483648";
    QTest::newRow("below int32 min") << "-2147483649";
    QTest::newRow("decimal point") << "1.5";
    // Unicode counts these as decimal digits, so a general digit test would let them through.
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("٣٠٣٦٠");
}

void TestPortText::refuses()
{
    QFETCH(QString, text);
    try {
        const int value = portTextToInt(text);
        // Reached only if nothing was thrown; the value shows what the text was wrongly taken for.
        QFAIL(qPrintable(QStringLiteral("converted to %1").arg(value)));
    } catch (const Error &e) {
        // The message quotes the whole text, blanks included.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
}

QTEST_APPLESS_MAIN(TestPortText)
#include "tst_porttext.moc"
