// Patterns with place holders, as the errors, the trace's notes and the probe's messages fill them: a
// translation may order the arguments otherwise than the English, and nothing else in a pattern
// or an argument is taken for a place holder.

#include "engine/placeholders.h"

#include <QTest>

#include <string>
#include <vector>

using Arguments = std::vector<std::string>;

Q_DECLARE_METATYPE(Arguments)

namespace {

std::string filled(const std::string &pattern, const Arguments &a)
{
    using veclan::arg;
    switch (a.size()) {
    case 0: return arg(pattern, {});
    case 1: return arg(pattern, {a[0]});
    case 2: return arg(pattern, {a[0], a[1]});
    default: return arg(pattern, {a[0], a[1], a[2]});
    }
}

} // namespace

class TestPlaceholders : public QObject {
    Q_OBJECT
private slots:
    void filling_data();
    void filling();
};

void TestPlaceholders::filling_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<Arguments>("arguments");
    QTest::addColumn<QString>("text");
    QTest::newRow("in the arguments' order") << "cannot write '%1': %2" << Arguments{"a.trace", "No space"}
                                             << "cannot write 'a.trace': No space";
    QTest::newRow("in another order") << "связь после %3, на подтверждении %1 (%2)" << Arguments{"121", "P7", "P7#2"}
                                      << "связь после P7#2, на подтверждении 121 (P7)";
    QTest::newRow("one argument twice") << "%1 and %1" << Arguments{"P5#1"} << "P5#1 and P5#1";
    QTest::newRow("a place holder without its argument stays") << "%1 of %3" << Arguments{"a", "b"} << "a of %3";
    QTest::newRow("a per cent before anything else stays") << "100% of %1, %0 %% %" << Arguments{"x"}
                                                            << "100% of x, %0 %% %";
    QTest::newRow("one digit a place holder") << "%10" << Arguments{"a"} << "a0";
    QTest::newRow("an argument is not filled in again") << "%1 %2" << Arguments{"%2", "b"} << "%2 b";
    QTest::newRow("no arguments") << "12,000 cycles (%1)" << Arguments{} << "12,000 cycles (%1)";
}

void TestPlaceholders::filling()
{
    QFETCH(QString, pattern);
    QFETCH(Arguments, arguments);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(filled(pattern.toStdString(), arguments)), text);
}

QTEST_APPLESS_MAIN(TestPlaceholders)
#include "tst_placeholders.moc"
