// The operator log pane: the attribute rule, lines that always go after everything else
// whatever the operator does in the pane, literal text, and the bound on its length.

#include "window/operatorlog.h"
#include "logview.h"

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace veclan;
using veclan::test::Look;
using veclan::test::lookOf;

namespace {

// The expected looks further down spell this colour "#008000", since 128 is 0x80; kRed likewise
// comes out as "#ff0000".
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

// One entry per text block, so an empty line counts as an empty string and text typed into the
// pane is listed like a logged line.
QStringList lines(const OperatorLog &log)
{
    QStringList out;
    for (QTextBlock b = log.document()->begin(); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

// The format of the text of line n (its first character).
QTextCharFormat lineFormat(const OperatorLog &log, int n)
{
    // Lines count from 0. A number past the last block gives a null cursor and a default format,
    // so a missing line is better caught by checking the number of lines.
    const QTextBlock block = log.document()->findBlockByNumber(n);
    QTextCursor c(block);
    // A cursor reports the format of the character before it, which after this step is the first
    // of the line. The line must not be empty: the step would then run on into the next block.
    c.movePosition(QTextCursor::NextCharacter);
    return c.charFormat();
}

} // namespace

// Each slot builds its own log, so colour, bold and text never carry over from one test to
// another. The slot ending in _data supplies the rows for the slot of the same name.
class TestOperatorLog : public QObject {
    Q_OBJECT

private slots:
    void attributeRule();
    void everyLineWholeInOneFormat();
    void textIsLiteral();
    void controlCharactersAreWrittenOut_data();
    void controlCharactersAreWrittenOut();
    void caretAndSelectionOfTheOperatorAreIgnored();
    void typedTextStaysBeforeTheNextLine();
    void keepsTheNewestLines();
    void followsTheEndUnlessScrolledBack();
};

void TestOperatorLog::attributeRule()
{
    OperatorLog log;
    const Look regular{"default", false};
    QCOMPARE(lookOf(log.currentFormat()), regular);

    log.appendLine("Server5 start Ok: 30360");
    log.setColour(kGreen);
    QCOMPARE(lookOf(lineFormat(log, 0)), regular);   // setting changes nothing logged
    log.setBold();
    log.appendLine("[12:00:00] connected: 5 1234");
    log.appendLine("Server5 Stop: 30360");                // sets nothing: looks like the last
    log.setColour(kRed);
    log.setBold();
    log.appendLine("[12:00:01] disconnected: 5");
    log.setColour(kGreen);                                 // colour alone keeps bold
    log.appendLine("Server5 start Ok: 30360");

    // Five appends give exactly five blocks: the empty block that a new document starts with takes
    // the first line and does not stay in front of it.
    QCOMPARE(lines(log).size(), 5);
    QCOMPARE(lookOf(lineFormat(log, 0)), regular);
    QCOMPARE(lookOf(lineFormat(log, 1)), (Look{"#008000", true}));
    QCOMPARE(lookOf(lineFormat(log, 2)), (Look{"#008000", true}));
    QCOMPARE(lookOf(lineFormat(log, 3)), (Look{"#ff0000", true}));
    QCOMPARE(lookOf(lineFormat(log, 4)), (Look{"#008000", true}));

    const QTextCharFormat bold = lineFormat(log, 3);
    QVERIFY(!bold.fontItalic());
    QVERIFY(!bold.fontUnderline());
    QVERIFY(!bold.fontStrikeOut());
}

void TestOperatorLog::everyLineWholeInOneFormat()
{
    OperatorLog log;
    log.appendLine("plain");
    log.setColour(kRed);
    log.setBold();
    log.appendLine("Error start Server6: 30361");
    // One fragment per line: no part of it in another format.
    int fragments = 0;
    const QTextBlock block = log.document()->findBlockByNumber(1);
    // The iterator yields a new fragment wherever the character format changes, so a line coloured
    // only in part would give two or more.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        ++fragments;
        QCOMPARE(lookOf(it.fragment().charFormat()), (Look{"#ff0000", true}));
    }
    // This also rules out zero fragments, in which case the format check in the loop would never
    // have run.
    QCOMPARE(fragments, 1);
    // The line end itself carries the format too, so a caret placed there types in it.
    QCOMPARE(lookOf(block.charFormat()), (Look{"#ff0000", true}));
}

// Read as rich text, the tags would vanish from the block text, &amp; would shrink to & and the
// runs of blanks would collapse. The empty string must still take up a line of its own.
void TestOperatorLog::textIsLiteral()
{
    OperatorLog log;
    log.appendLine("a<b>c</b> &amp; <font color=red>x</font>");
    log.appendLine("");
    log.appendLine("  two  blanks  ");
    QCOMPARE(lines(log), (QStringList{"a<b>c</b> &amp; <font color=red>x</font>", "",
                                      "  two  blanks  "}));
}

void TestOperatorLog::controlCharactersAreWrittenOut_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a line end would split the line") << QStringLiteral("a\nb\r\nc") << QStringLiteral("a\\x0ab\\x0d\\x0ac");
    QTest::newRow("a paragraph separator of the document") << QStringLiteral("a\u2029b") << QStringLiteral("a\\u2029b");
    QTest::newRow("escape sequence") << QStringLiteral("[12:00:00] \x1b[31mred") << QStringLiteral("[12:00:00] \\x1b[31mred");
    QTest::newRow("NUL, DEL and C1") << QString(QChar(u'\0')) + QStringLiteral("\x7f\u0085")
                                     << QStringLiteral("\\x00\\x7f\\x85");
    QTest::newRow("Cyrillic as it is") << QStringLiteral("Файл выбран") << QStringLiteral("Файл выбран");
}

void TestOperatorLog::controlCharactersAreWrittenOut()
{
    QFETCH(QString, line);
    QFETCH(QString, shown);
    OperatorLog log;
    // The lines on both sides show that the odd one takes exactly one block: a split would make
    // the list longer than three.
    log.appendLine(QStringLiteral("before"));
    log.appendLine(line);
    log.appendLine(QStringLiteral("after"));
    QCOMPARE(lines(log), (QStringList{QStringLiteral("before"), shown, QStringLiteral("after")}));
}

void TestOperatorLog::caretAndSelectionOfTheOperatorAreIgnored()
{
    OperatorLog log;
    log.appendLine("Server5 start Ok: 30360");
    log.setColour(kRed);
    log.setBold();
    log.appendLine("Error start Server6: 30361");

    // The operator selects the first, regular line, with the caret in it.
    QTextCursor selection(log.document());
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    log.setTextCursor(selection);

    log.setColour(kGreen);
    log.appendLine("[1:00:00 PM] connected: 7 5555");

    QCOMPARE(lines(log).last(), QStringLiteral("[1:00:00 PM] connected: 7 5555"));
    QCOMPARE(lookOf(lineFormat(log, 0)), (Look{"default", false}));   // selection not recoloured
    QCOMPARE(lookOf(lineFormat(log, 2)), (Look{"#008000", true}));   // not the caret's format
    // Appending must also leave the selection in place, so that the operator can still copy it.
    QCOMPARE(log.textCursor().selectedText(), QStringLiteral("Server5 start Ok: 30360"));
}

void TestOperatorLog::typedTextStaysBeforeTheNextLine()
{
    OperatorLog log;
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.appendLine("first");
    log.setFocus();
    // Typing at the very start puts the text in front of "first" within the same block, which
    // gives "typed first".
    log.moveCursor(QTextCursor::Start);
    QTest::keyClicks(&log, "typed ");
    log.moveCursor(QTextCursor::End);
    // Return at the end opens a new block, and "more" is left there without a line end. The next
    // append must start its own block, or the result would be "moresecond".
    QTest::keyClick(&log, Qt::Key_Return);
    QTest::keyClicks(&log, "more");
    log.appendLine("second");
    QCOMPARE(lines(log), (QStringList{"typed first", "more", "second"}));
}

void TestOperatorLog::keepsTheNewestLines()
{
    OperatorLog log;
    // The numbers run from 0 to kMaxLines + 24. Dropping the 25 oldest leaves 25 as the first line
    // and kMaxLines + 24 as the last.
    const int total = OperatorLog::kMaxLines + 25;
    for (int i = 0; i < total; ++i)
        log.appendLine(QString::number(i));
    const QStringList kept = lines(log);
    QCOMPARE(kept.size(), OperatorLog::kMaxLines);
    QCOMPARE(kept.first(), QString::number(total - OperatorLog::kMaxLines));
    QCOMPARE(kept.last(), QString::number(total - 1));
}

void TestOperatorLog::followsTheEndUnlessScrolledBack()
{
    OperatorLog log;
    // Small enough that 100 lines do not fit, so the scroll bar gets a range.
    log.resize(313, 273);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    QScrollBar *bar = log.verticalScrollBar();
    for (int i = 0; i < 100; ++i)
        log.appendLine(QStringLiteral("line %1").arg(i));
    // Without a range, value and maximum would both be 0 and the next check would pass without any
    // scrolling.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // Stands for the operator scrolling to the top. From there a new line must not pull the view
    // back down.
    bar->setValue(0);
    log.appendLine("one more");
    QCOMPARE(bar->value(), 0);
}

QTEST_MAIN(TestOperatorLog)
#include "tst_operatorlog.moc"
