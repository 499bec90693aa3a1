// Text from outside as it is shown: every control character written out, everything else as it
// came, so that plain texts, Cyrillic ones included, show exactly as before.

#include "frontend/controltext.h"

#include <QTest>

using veclan::escapeControls;

// Checks escapeControls against a table of texts, each paired with the exact string it must give.
// Qt Test runs escapes_data() first and then escapes() once per row, so a new case needs only a
// new row. The rows pin both sides of the escaped ranges.
class TestControlText : public QObject {
    Q_OBJECT
private slots:
    void escapes_data();
    void escapes();
};

void TestControlText::escapes_data()
{
    // QFETCH looks the columns up by these names and types, and each row fills them in this order.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("plain") << QStringLiteral("unknown command: frobnicate now") << QStringLiteral("unknown command: frobnicate now");
    QTest::newRow("Cyrillic") << QStringLiteral("Файл НЕ Открыт! - отмена.") << QStringLiteral("Файл НЕ Открыт! - отмена.");
    // Backslashes are not doubled, so a literal \x1b in the text looks the same as an escaped ESC.
    QTest::newRow("a backslash stays") << QStringLiteral("C:\\x1b\\game.rom") << QStringLiteral("C:\\x1b\\game.rom");
    // Neighbours of the escaped ranges: 0x20 follows 0x1f, 0x7e precedes 0x7f, 0xa0 follows 0x9f.
    QTest::newRow("printable edges") << QStringLiteral(" ~\u00a0\u00ff") << QStringLiteral(" ~\u00a0\u00ff");
    QTest::newRow("ESC of a colour") << QStringLiteral("\x1b[31mred\x1b[0m") << QStringLiteral("\\x1b[31mred\\x1b[0m");
    QTest::newRow("title setting") << QStringLiteral("\x1b]0;owned\x07") << QStringLiteral("\\x1b]0;owned\\x07");
    QTest::newRow("line ends and tab") << QStringLiteral("a\nb\r\tc") << QStringLiteral("a\\x0ab\\x0d\\x09c");
    // The x after it shows that NUL does not end the text.
    QTest::newRow("NUL") << QString(QChar(u'\0')) + u'x' << QStringLiteral("\\x00x");
    QTest::newRow("unit separator, last of C0") << QStringLiteral("\x1f") << QStringLiteral("\\x1f");
    QTest::newRow("DEL") << QStringLiteral("a\x7f") << QStringLiteral("a\\x7f");
    QTest::newRow("C1: CSI and the last one") << QStringLiteral("\u009b2J\u009f") << QStringLiteral("\\x9b2J\\x9f");
    QTest::newRow("line and paragraph separators") << QStringLiteral("a\u2028b\u2029") << QStringLiteral("a\\u2028b\\u2029");
    QTest::newRow("other format characters stay") << QStringLiteral("a\u200bb\u00adc") << QStringLiteral("a\u200bb\u00adc");
    QTest::newRow("C1 first, amid Cyrillic") << QStringLiteral("Ф\u0080Ф") << QStringLiteral("Ф\\x80Ф");
}

void TestControlText::escapes()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(escapeControls(text), shown);
}

QTEST_APPLESS_MAIN(TestControlText)
#include "tst_controltext.moc"
