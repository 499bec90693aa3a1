// The command line as the program parses it, in the test's own process: what each form of it
// gives the front ends to run with, or which mistake it reports.

#include "frontend/commandline.h"

#include <QTest>

using namespace veclan;

namespace {

using Action = ParsedCommandLine::Action;

// Spelled out here instead of read from the parser's options, so a changed default fails the rows
// until this list is changed too. They are texts because the parser keeps ports as typed.
const QStringList kDefaultPortTexts{QStringLiteral("30360"), QStringLiteral("30361"), QStringLiteral("30362")};
// Qt's own text for the address, so it matches what runs() gets from toString() on the parsed
// address.
const QString kAllIPv4 = QHostAddress(QHostAddress::AnyIPv4).toString();

// Turns the fixed array into a list that compares directly with the portTexts column of a row.
QStringList texts(const std::array<QString, 3> &portTexts)
{
    return {portTexts[0], portTexts[1], portTexts[2]};
}

// "headless watch once no-notify trace=FILE repeat", those set.
QString flags(const Options &o)
{
    // The order is set by the checks below, not by the command line: "--once game.rom --watch"
    // still gives "watch once", so rows must spell their flags in this order.
    QStringList set;
    if (o.headless)
        set << QStringLiteral("headless");
    if (o.watch)
        set << QStringLiteral("watch");
    if (o.once)
        set << QStringLiteral("once");
    // Notifications are on unless refused, so it is their absence that gets a word. With every
    // option at its default the result is the empty text.
    if (!o.notify)
        set << QStringLiteral("no-notify");
    if (!o.trace.isEmpty())
        set << QStringLiteral("trace=") + o.trace;
    if (o.repeat)
        set << QStringLiteral("repeat");
    return set.join(u' ');
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: runs_data() fills the table, then runs() is called once for
    // each row. Renaming one of a pair without the other breaks the link.
    void runs_data();
    void runs();
    void mistakes_data();
    void mistakes();
    void helpAndVersion_data();
    void helpAndVersion();
};

void TestCommandLine::runs_data()
{
    // Each row below must stream its values in the order of these columns, with these exact types,
    // and the QFETCH names in runs() must match; Qt Test checks this only at run time.
    QTest::addColumn<QStringList>("arguments");   // after the program's name
    QTest::addColumn<QStringList>("portTexts");
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("rom");
    QTest::addColumn<QString>("flags");

    const QStringList d = kDefaultPortTexts;
    QTest::newRow("nothing: the defaults") << QStringList{} << d << kAllIPv4 << "" << "";
    QTest::newRow("an image") << QStringList{"game.rom"} << d << kAllIPv4 << "game.rom" << "";
    // A bare argument is the image even when it looks like a port: the ports stay at their
    // defaults and "30360" becomes the rom.
    QTest::newRow("an image named like a number") << QStringList{"30360"} << d << kAllIPv4 << "30360" << "";
    QTest::newRow("three ports") << QStringList{"--ports", "1,2,3"} << QStringList{"1", "2", "3"} << kAllIPv4
                                 << "" << "";
    QTest::newRow("three ports after =") << QStringList{"--ports=0,0,0"} << QStringList{"0", "0", "0"}
                                         << kAllIPv4 << "" << "";
    // Texts that are no numbers are the Start's to refuse, as typed ones are.
    QTest::newRow("three texts that are no numbers") << QStringList{"--ports", "a, b,$10"}
                                                     << QStringList{"a", " b", "$10"} << kAllIPv4 << "" << "";
    // Empty parts count when the value is split at its commas: "1,,3" is three texts, the middle
    // one empty, and so passes.
    QTest::newRow("an empty text among three") << QStringList{"--ports", "1,,3"} << QStringList{"1", "", "3"}
                                               << kAllIPv4 << "" << "";
    // A later --ports replaces the whole triple; nothing of 1,2,3 is left.
    QTest::newRow("the last --ports counts") << QStringList{"--ports", "1,2,3", "--ports", "4,5,6"}
                                             << QStringList{"4", "5", "6"} << kAllIPv4 << "" << "";
    QTest::newRow("loopback only") << QStringList{"--listen", "127.0.0.1"} << d << "127.0.0.1" << "" << "";
    QTest::newRow(":: is IPv6 and IPv4") << QStringList{"--listen", "::"} << d
                                         << QHostAddress(QHostAddress::Any).toString() << "" << "";
    QTest::newRow("IPv6 loopback") << QStringList{"--listen", "::1"} << d << "::1" << "" << "";
    QTest::newRow("headless") << QStringList{"--headless"} << d << kAllIPv4 << "" << "headless";
    QTest::newRow("watch and once with an image, any order")
        << QStringList{"--once", "game.rom", "--watch"} << d << kAllIPv4 << "game.rom" << "watch once";
    QTest::newRow("everything") << QStringList{"--headless", "--watch", "--once", "--listen", "127.0.0.1",
                                               "--ports", "7,8,9", "x.rom"}
                                << QStringList{"7", "8", "9"} << "127.0.0.1" << "x.rom" << "headless watch once";
    QTest::newRow("no notifications") << QStringList{"--no-notify", "game.rom"} << d << kAllIPv4 << "game.rom"
                                      << "no-notify";
    QTest::newRow("a trace to a file") << QStringList{"--trace", "wire.txt", "game.rom"} << d << kAllIPv4 << "game.rom"
                                       << "trace=wire.txt";
    QTest::newRow("a trace on standard error") << QStringList{"--trace=-"} << d << kAllIPv4 << "" << "trace=-";
    QTest::newRow("the edit-build-load loop") << QStringList{"--repeat", "--watch", "game.rom"} << d << kAllIPv4
                                              << "game.rom" << "watch repeat";
    // After a bare "--" nothing is an option any more, so "--once" is taken as the image and the
    // once flag stays unset.
    QTest::newRow("an image after --") << QStringList{"--", "--once"} << d << kAllIPv4 << "--once" << "";
}

void TestCommandLine::runs()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, portTexts);
    QFETCH(QString, listen);
    QFETCH(QString, rom);
    QFETCH(QString, flags);

    const ParsedCommandLine parsed = parseCommandLine(QStringList{QStringLiteral("veclan")} + arguments);
    // Compared first because a failed QCOMPARE leaves the function: an unexpected refusal then
    // shows the parser's own message, not just a differing action.
    QCOMPARE(parsed.error, QString());
    QCOMPARE(parsed.action, Action::Run);
    QCOMPARE(texts(parsed.options.portTexts), portTexts);
    QCOMPARE(parsed.options.listen.toString(), listen);
    QCOMPARE(parsed.options.rom, rom);
    // The fetched variable flags hides the helper of that name, so the helper needs the leading
    // "::".
    QCOMPARE(::flags(parsed.options), flags);
}

void TestCommandLine::mistakes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("names");   // a text the error line must contain

    QTest::newRow("two port texts") << QStringList{"--ports", "1,2"} << "--ports";
    QTest::newRow("four port texts") << QStringList{"--ports", "1,2,3,4"} << "--ports";
    // The counterpart of "1,,3": the trailing comma adds a fourth, empty text, so the count is
    // wrong though three numbers are there.
    QTest::newRow("four port texts, the last empty") << QStringList{"--ports", "1,2,3,"} << "--ports";
    QTest::newRow("one port text") << QStringList{"--ports", "30360"} << "--ports";
    QTest::newRow("an empty --ports") << QStringList{"--ports="} << "--ports";
    QTest::newRow("--ports without its value") << QStringList{"--ports"} << "ports";
    // The last --ports decides here too, so a valid triple before it does not rescue the pair
    // "1,2".
    QTest::newRow("a wrong --ports after a right one") << QStringList{"--ports", "1,2,3", "--ports", "1,2"}
                                                       << "--ports";
    QTest::newRow("an address that is none") << QStringList{"--listen", "nowhere"} << "nowhere";
    QTest::newRow("an address with a port") << QStringList{"--listen", "127.0.0.1:30360"} << "127.0.0.1:30360";
    QTest::newRow("an empty address") << QStringList{"--listen="} << "--listen";
    // Neither file name holds a 2, so the match must come from the message's own words, not from
    // an argument it repeats.
    QTest::newRow("two images") << QStringList{"a.rom", "b.rom"} << "2";
    QTest::newRow("an unknown option") << QStringList{"--bogus"} << "bogus";
    QTest::newRow("a value for a switch") << QStringList{"--once=yes"} << "once";
    QTest::newRow("--trace without its file") << QStringList{"--trace"} << "trace";
    // Only the negative form exists: --no-notify is accepted in runs(), while --notify is refused
    // as unknown.
    QTest::newRow("notify is no option of its own") << QStringList{"--notify"} << "notify";
    QTest::newRow("a count for --repeat") << QStringList{"--repeat=3"} << "repeat";
}

void TestCommandLine::mistakes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, names);

    const ParsedCommandLine parsed = parseCommandLine(QStringList{QStringLiteral("veclan")} + arguments);
    QCOMPARE(parsed.action, Action::Error);
    QVERIFY2(parsed.error.contains(names), qPrintable(parsed.error));
    QVERIFY2(!parsed.error.contains(u'\n'), "one line");
    // The help text comes with a refusal too, not just with a request for help.
    QVERIFY(parsed.helpText.contains(QStringLiteral("--ports")));
    // Nothing of a refused line reaches the options the program would run with.
    QCOMPARE(parsed.options.rom, QString());
}

void TestCommandLine::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Carried as int so that the enum needs no meta-type declaration; rows cast on the way in, and
    // helpAndVersion() casts the parsed action to compare.
    QTest::addColumn<int>("action");

    QTest::newRow("--help") << QStringList{"--help"} << int(Action::Help);
    QTest::newRow("-h") << QStringList{"-h"} << int(Action::Help);
    QTest::newRow("--help-all") << QStringList{"--help-all"} << int(Action::Help);
    QTest::newRow("--help-all beside an image") << QStringList{"game.rom", "--help-all"} << int(Action::Help);
    // Help outranks a mistake: "--ports 1,2" alone is an error in mistakes(), but with --help on
    // the line the action is Help.
    QTest::newRow("--help beside a wrong --ports") << QStringList{"--ports", "1,2", "--help"} << int(Action::Help);
    QTest::newRow("--version") << QStringList{"--version"} << int(Action::Version);
    QTest::newRow("-v") << QStringList{"-v"} << int(Action::Version);
}

void TestCommandLine::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);

    const ParsedCommandLine parsed = parseCommandLine(QStringList{QStringLiteral("veclan")} + arguments);
    QCOMPARE(int(parsed.action), action);
    // Checked for the version rows as well, so the help text is filled whichever action comes out.
    // Each name doubles as the failure message, which tells which option is absent.
    for (const char *option : {"--ports", "--listen", "--headless", "--watch", "--once", "--no-notify", "--repeat"})
        QVERIFY2(parsed.helpText.contains(QLatin1String(option)), option);
}

// Runs on a QCoreApplication, so no display is needed. The moc output is included after it because
// the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
