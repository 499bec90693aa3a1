// The time stamp of connection lines: the locale's long time format without date, zone or
// fractions, two-digit minutes and seconds, and the 12- or 24-hour clock the locale uses.

#include "core/timestamp.h"

#include <QRegularExpression>
#include <QTest>

using namespace veclan;

// The text rows go through a whole locale, the format rows through the pattern rewriting alone. A
// failure in the first group only therefore points at the locale's data or the formatting, not at
// the rewriting.
class TestTimeStamp : public QObject {
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void format_data();
    void format();
    void reloadTakesTheNewLocale();
    void nowIsTheTimeOfDay();
};

void TestTimeStamp::text_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("stamp");

    QTest::newRow("en_US afternoon, 12-hour with PM") << "en_US" << QTime(15, 4, 5) << "3:04:05 PM";
    QTest::newRow("en_US morning, no leading zero") << "en_US" << QTime(9, 4, 5) << "9:04:05 AM";
    QTest::newRow("en_US midnight is 12 AM") << "en_US" << QTime(0, 0, 0) << "12:00:00 AM";
    // The 999 milliseconds are cut off, not rounded up, or the stamp would read 12:00:00 AM.
    QTest::newRow("en_US fractions dropped") << "en_US" << QTime(23, 59, 59, 999) << "11:59:59 PM";
    QTest::newRow("de_DE, 24-hour") << "de_DE" << QTime(15, 4, 5) << "15:04:05";
    QTest::newRow("de_DE morning keeps its zero") << "de_DE" << QTime(9, 4, 5) << "09:04:05";
    QTest::newRow("ru_RU, 24-hour") << "ru_RU" << QTime(15, 4, 5) << "15:04:05";
    QTest::newRow("fi_FI separator") << "fi_FI" << QTime(9, 4, 5) << "9.04.05";
    // The zone stands before the time here, so removing it must also take the blank that follows
    // it.
    QTest::newRow("zh_CN zone in front") << "zh_CN" << QTime(15, 4, 5) << "15:04:05";
    QTest::newRow("ko_KR designator in front, two-digit minutes")
        << "ko_KR" << QTime(15, 4, 5) << "오후 3시 04분 05초";
    // The designator stays in lower case, which a plain AP in a Qt format would turn into
    // capitals.
    QTest::newRow("sq_AL designator as the locale spells it")
        << "sq_AL" << QTime(15, 4, 5) << "3:04:05 e pasdites";
    QTest::newRow("bg_BG keeps its own suffix") << "bg_BG" << QTime(15, 4, 5) << "15:04:05 ч.";
    // The parentheses go together with the zone, and the digits are the locale's own.
    QTest::newRow("fa_IR zone in parentheses") << "fa_IR" << QTime(15, 4, 5) << "۱۵:۰۴:۰۵";
}

void TestTimeStamp::text()
{
    QFETCH(QString, locale);
    QFETCH(QTime, time);
    QFETCH(QString, stamp);
    // The locale is named in the row, so the result does not depend on the settings of the machine
    // that runs the test.
    QCOMPARE(TimeStamp(QLocale(locale)).text(time), stamp);
}

void TestTimeStamp::format_data()
{
    // These rows hand over the pattern itself, which reaches forms that need not belong to any
    // locale tested above.
    QTest::addColumn<QString>("longFormat");
    QTest::addColumn<QString>("timeOnly");

    QTest::newRow("zone after a blank") << "HH:mm:ss t" << "HH:mm:ss";
    QTest::newRow("long zone name") << "HH:mm:ss tttt" << "HH:mm:ss";
    // The comma and blank before the zone go with it. AP becomes Ap, which tells Qt to keep the
    // designator in the locale's own case.
    QTest::newRow("zone after a comma") << "h:mm:ss AP, t" << "h:mm:ss Ap";
    QTest::newRow("fractions after a dot") << "HH:mm:ss.zzz" << "HH:mm:ss";
    QTest::newRow("fractions and zone") << "HH:mm:ss,zzz t" << "HH:mm:ss";
    // Minutes and seconds are widened to two digits, while the hour keeps the width the locale
    // chose.
    QTest::newRow("one-digit minutes and seconds widened") << "H:m:s" << "H:mm:ss";
    QTest::newRow("upper-case designator kept as spelt") << "h:mm:ss AP" << "h:mm:ss Ap";
    // Quoted h, m and s are literal text; only the bare t at the end is a field and is dropped.
    QTest::newRow("quoted letters are not fields") << "HH'h'mm'm'ss's' t" << "HH'h'mm'm'ss's'";
    QTest::newRow("quoted z and t survive") << "'zt' HH:mm:ss" << "'zt' HH:mm:ss";
    // Two quotes in a row stand for one literal quote and must not open a quoted section that
    // would hide the t.
    QTest::newRow("escaped quote") << "HH:mm:ss '' t" << "HH:mm:ss ''";
    // Without a seconds field the pattern is not extended but replaced by HH:mm:ss.
    QTest::newRow("no seconds: a plain 24-hour clock") << "HH:mm" << "HH:mm:ss";
}

void TestTimeStamp::format()
{
    QFETCH(QString, longFormat);
    QFETCH(QString, timeOnly);
    QCOMPARE(TimeStamp::timeOnlyFormat(longFormat), timeOnly);
}

// The same object is used before and after, so a format kept from the first locale would show up
// as 13:00:07 again.
void TestTimeStamp::reloadTakesTheNewLocale()
{
    TimeStamp stamp(QLocale(QStringLiteral("de_DE")));
    QCOMPARE(stamp.text(QTime(13, 0, 7)), QStringLiteral("13:00:07"));
    stamp.reload(QLocale(QStringLiteral("en_US")));
    QCOMPARE(stamp.text(QTime(13, 0, 7)), QStringLiteral("1:00:07 PM"));
}

void TestTimeStamp::nowIsTheTimeOfDay()
{
    // A locale whose stamp is plain HH:mm:ss, so that the text can be parsed back below.
    TimeStamp stamp(QLocale(QStringLiteral("de_DE")));
    // The clock is read on both sides of the call, so the stamp must lie between the two readings
    // however slow the run is.
    const QTime before = QTime::currentTime();
    const QString now = stamp.now();
    const QTime after = QTime::currentTime();
    const QTime read = QTime::fromString(now, QStringLiteral("HH:mm:ss"));
    QVERIFY2(read.isValid(), qPrintable(now));
    // Whole seconds, so compare with the seconds around the call (midnight aside).
    QVERIFY(read >= QTime(before.hour(), before.minute(), before.second()) || after < before);
    // The stamp has lost its fraction, so it can't exceed the later reading. If midnight fell
    // between the readings, after is the smaller one and the check is waived.
    QVERIFY(read <= after || after < before);
}

QTEST_MAIN(TestTimeStamp)
#include "tst_timestamp.moc"
