// Both front ends speak the user's language, picked from the locale as Qt programs pick it,
// while what scripts read stays the same in every locale: the help, a bad command line and a
// remark on standard error in C, en_US.UTF-8 and ru_RU.UTF-8, and beside them the status, error
// and log lines and the exit statuses. The probe does the same by gettext: its help, a bad
// command line and a failure in the user's language, the results of --compare as they are.
// Both write the sentences of a wire trace's notes in the user's language, and every other part
// of the trace as in the C locale.

#include "support/probeprocess.h"
#include "support/rawclient.h"
#include "support/rawmachine.h"
#include "support/refusedarchives.h"
#include "support/testfiles.h"
#include "support/veclanprocess.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <clocale>
#include <locale.h>
#include <map>

namespace {

const QString kVeclan = QStringLiteral(VECLAN_BINARY);
const QString kProbe = QStringLiteral(VECLAN_PROBE_BINARY);
constexpr int kGiveUpMs = 30000;

// Whether the C library has the locale, so that a child started in it gets it.
bool localeExists(const QByteArray &name)
{
    const locale_t made = ::newlocale(LC_ALL_MASK, name.constData(), static_cast<locale_t>(nullptr));
    if (!made)
        return false;
    ::freelocale(made);
    return true;
}

QStringList lines(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A line that stands as it is, for the table.
QString exactly(const QString &line)
{
    return QRegularExpression::anchoredPattern(QRegularExpression::escape(line));
}

// The test's environment with the messages' language of the locale alone.
QProcessEnvironment environmentOf(const QString &locale)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), locale);
    return env;
}

const QRegularExpression kFileChosen(QStringLiteral("^status: Файл выбран$"));
const QString kNote = QStringLiteral(" -- note ");

// The sentences of a trace's notes.
QStringList notesOf(const QStringList &trace)
{
    QStringList notes;
    for (const QString &line : trace) {
        if (const qsizetype at = line.indexOf(kNote); at >= 0)
            notes << line.mid(at + kNote.size());
    }
    return notes;
}

// The other lines, without what differs from one run to the next: the times, the clients'
// ports, and the slowest frame, which one it was and how long it took.
QStringList restOf(const QStringList &trace)
{
    static const QRegularExpression time(QStringLiteral("^ *\\d+ "));
    static const QRegularExpression peer(QStringLiteral("connect peer \\d+"));
    static const QRegularExpression pace(QStringLiteral("slowest frame [0-9.]+ ms .*$"));
    QStringList rest;
    for (QString line : trace) {
        if (!line.contains(kNote))
            rest << line.remove(time).replace(peer, QStringLiteral("connect peer N")).replace(pace, QStringLiteral("slowest frame N ms"));
    }
    return rest;
}

} // namespace

class TestLanguage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void speaksTheLocale_data();
    void speaksTheLocale();
    void traceNotes_data();
    void traceNotes();
    void handedOverImageRefused_data();
    void handedOverImageRefused();

private:
    // A load whose trace has notes, traced by veclan or the probe in the environment.
    bool traceLoad(const QString &writer, const QProcessEnvironment &env, const QString &trace);
    // veclan's trace of a machine that a second client joins on P5 after the handshake.
    bool traceSecondClient(const QProcessEnvironment &env, const QString &trace);
    // The probe's trace of a load in which it drops P7 and connects it again.
    bool traceDroppedP7(const QProcessEnvironment &env, const QString &trace);
    // The writer's trace in the C locale, written once.
    QString referenceTrace(const QString &writer);

    QTemporaryDir dir_;
    QString rom_;
    std::map<QString, QString> references_;
    QString emptyZip_;
    QString missing_;
    QString trace_;
    QHash<int, QString> refused_;   // a file of each refusal, by its Refusal
    QString probeReport_;           // of the probe's last load
};

void TestLanguage::initTestCase()
{
    QVERIFY(dir_.isValid());
    // A .zip without an entry: the end of its central directory and nothing else.
    emptyZip_ = dir_.filePath(QStringLiteral("empty.zip"));
    QFile zip(emptyZip_);
    QVERIFY(zip.open(QIODevice::WriteOnly));
    zip.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    zip.close();
    missing_ = dir_.filePath(QStringLiteral("missing.rom"));
    // The probe's trace of a load that found no controller: its first and last line.
    trace_ = dir_.filePath(QStringLiteral("probe.trace"));
    QFile trace(trace_);
    QVERIFY(trace.open(QIODevice::WriteOnly));
    trace.write("       215 -- trace veclan-probe 1.0.0, the machine's side\n     50755 -- end\n");
    trace.close();
    for (const veclan::test::RefusalCase &c : veclan::test::refusalCases()) {
        refused_[int(c.refusal)] = veclan::test::writeRefused(dir_.path(), c.refusal);
        QVERIFY(!refused_[int(c.refusal)].isEmpty());
    }
    // A two-block image, the same for every trace, so that their bytes can be compared.
    rom_ = dir_.filePath(QStringLiteral("two-blocks.rom"));
    QByteArray image;
    for (int i = 0; i < 300; ++i)
        image += static_cast<char>(i * 7 + 3);
    QVERIFY(veclan::test::writeFile(rom_, image));
}

void TestLanguage::speaksTheLocale_data()
{
    QTest::addColumn<QString>("frontEnd");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("arguments");
    // Patterns of lines that must be among the lines of standard output and error.
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");
    QTest::addColumn<int>("status");

    const QString zip = QStringLiteral("%ZIP%");
    const QString missing = QStringLiteral("%MISSING%");
    for (const QString &frontEnd : {QStringLiteral("headless"), QStringLiteral("window")}) {
        QStringList run{QStringLiteral("--once"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                        QStringLiteral("--ports"), QStringLiteral("0,0,0")};
        if (frontEnd == QLatin1String("headless"))
            run.prepend(QStringLiteral("--headless"));
        for (const QString &locale : {QStringLiteral("C"), QStringLiteral("en_US.UTF-8"), QStringLiteral("ru_RU.UTF-8")}) {
            const bool ru = locale.startsWith(QLatin1String("ru"));
            const auto row = [&](const char *kind) {
                return &QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3").arg(frontEnd, locale, QLatin1String(kind))));
            };
            *row("help") << frontEnd << locale << QStringList{QStringLiteral("--help")}
                         << QStringList{ru ? exactly(QStringLiteral("Виртуальный контроллер ЛВС: передаёт образ ПЗУ эмулируемому "
                                                                    "компьютеру «Вектор» через три TCP-порта (P5, P6, P7)."))
                                           : exactly(QStringLiteral("Virtual LAN controller: serves a ROM image to an emulated "
                                                                    "Vector computer on three TCP ports (P5, P6, P7)."))}
                         << QStringList{} << 0;
            // Qt's own text of the parser and the program's line after it.
            *row("usage error") << frontEnd << locale << QStringList{QStringLiteral("--bogus")} << QStringList{}
                                << (ru ? QStringList{exactly(QStringLiteral("veclan: Неизвестный параметр «bogus».")),
                                                     exactly(QStringLiteral("Попробуйте «veclan --help»."))}
                                       : QStringList{exactly(QStringLiteral("veclan: Unknown option 'bogus'.")),
                                                     exactly(QStringLiteral("Try 'veclan --help'."))})
                                << 2;
            // The program's remark with the archive's reason, the project's own.
            *row("remark") << frontEnd << locale << run + QStringList{zip} << QStringList{}
                           << QStringList{ru ? exactly(QStringLiteral("veclan: не удаётся загрузить %ZIP%: В архиве нет ни одного файла"))
                                             : exactly(QStringLiteral("veclan: cannot load %ZIP%: The archive holds no file"))}
                           << 1;
            // The controller's own status text stays as it is inside a translated remark.
            *row("remark with a status text") << frontEnd << locale << run + QStringList{missing} << QStringList{}
                                              << QStringList{exactly((ru ? QStringLiteral("veclan: не удаётся загрузить %1: ")
                                                                         : QStringLiteral("veclan: cannot load %1: "))
                                                                         .arg(missing)
                                                                     + QStringLiteral("Файл НЕ Открыт! - отмена."))}
                                              << 1;
            // Each refusal of an archive with its number, told in the remark in the user's language,
            // and a text that is not the program's as it is.
            for (const veclan::test::RefusalCase &c : veclan::test::refusalCases()) {
                const QString path = refused_.value(int(c.refusal));
                *row(qPrintable(QStringLiteral("remark: ") + QLatin1String(c.name)))
                    << frontEnd << locale << run + QStringList{path} << QStringList{}
                    << QStringList{exactly((ru ? QStringLiteral("veclan: не удаётся загрузить %1: %2")
                                               : QStringLiteral("veclan: cannot load %1: %2"))
                                               .arg(path, ru ? c.russian : c.english))}
                    << 1;
            }
            // The trace's writer tells why the trace ended; the front end words it.
            *row("trace ended") << frontEnd << locale
                                << run + QStringList{QStringLiteral("--trace"), QStringLiteral("/dev/full"), zip}
                                << QStringList{}
                                << QStringList{ru ? QStringLiteral("^veclan: трасса в /dev/full прервана: .+$")
                                                  : QStringLiteral("^veclan: the trace to /dev/full ended: .+$")}
                                << 1;
            if (frontEnd != QLatin1String("headless"))
                continue;
            // The error lines of the same refusals: as the controller words them, in every locale.
            for (const veclan::test::RefusalCase &c : veclan::test::refusalCases()) {
                *row(qPrintable(QStringLiteral("error line: ") + QLatin1String(c.name)))
                    << frontEnd << locale << run + QStringList{refused_.value(int(c.refusal))} << QStringList{}
                    << QStringList{exactly(QStringLiteral("error: ") + c.english + u'.')} << 1;
            }
            // What scripts read: the same in every locale.
            *row("error line") << frontEnd << locale << run + QStringList{zip} << QStringList{}
                               << QStringList{exactly(QStringLiteral("error: The archive holds no file."))} << 1;
            *row("status and log lines") << frontEnd << locale << run + QStringList{missing}
                                         << QStringList{QStringLiteral("^Server5 start Ok: \\d+$"),
                                                        QStringLiteral("^Server6 start Ok: \\d+$"),
                                                        QStringLiteral("^Server7 start Ok: \\d+$"),
                                                        exactly(QStringLiteral("status: Файл НЕ Открыт! - отмена."))}
                                         << QStringList{} << 1;
        }
    }

    const QString trace = QStringLiteral("%TRACE%");
    const QString frontEnd = QStringLiteral("probe");
    for (const QString &locale : {QStringLiteral("C"), QStringLiteral("en_US.UTF-8"), QStringLiteral("ru_RU.UTF-8")}) {
        const bool ru = locale.startsWith(QLatin1String("ru"));
        const auto row = [&](const char *kind) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3").arg(frontEnd, locale, QLatin1String(kind))));
        };
        *row("help") << frontEnd << locale << QStringList{QStringLiteral("--help")}
                     << QStringList{ru ? exactly(QStringLiteral("Использование: veclan-probe [параметры]"))
                                       : exactly(QStringLiteral("Usage: veclan-probe [options]")),
                                    ru ? exactly(QStringLiteral("  -h, --help             показать эту справку"))
                                       : exactly(QStringLiteral("  -h, --help             show this text"))}
                     << QStringList{} << 0;
        *row("usage error") << frontEnd << locale << QStringList{QStringLiteral("--bogus")} << QStringList{}
                            << (ru ? QStringList{exactly(QStringLiteral("veclan-probe: неизвестный параметр «--bogus»")),
                                                 exactly(QStringLiteral("Попробуйте «veclan-probe --help»."))}
                                   : QStringList{exactly(QStringLiteral("veclan-probe: unknown option '--bogus'")),
                                                 exactly(QStringLiteral("Try 'veclan-probe --help'."))})
                            << 2;
        *row("bad value") << frontEnd << locale << QStringList{QStringLiteral("--from"), QStringLiteral("33")}
                          << QStringList{}
                          << QStringList{ru ? exactly(QStringLiteral("veclan-probe: параметр «--from» ждёт смещение в образе, "
                                                                     "кратное 32, от 0 до 49152, а не «33»"))
                                            : exactly(QStringLiteral("veclan-probe: option '--from' needs an image offset, "
                                                                     "a multiple of 32 from 0 to 49152, not '33'"))}
                          << 2;
        // A failure, told with the reason the C library gives in the locale.
        *row("failure") << frontEnd << locale << QStringList{QStringLiteral("--compare"), zip, trace} << QStringList{}
                        << QStringList{ru ? exactly(QStringLiteral("veclan-probe: «%ZIP%» — не трасса обмена "
                                                                   "(veclan --trace или veclan-probe --trace)"))
                                          : exactly(QStringLiteral("veclan-probe: '%ZIP%' is not a wire trace "
                                                                   "(of veclan --trace or veclan-probe --trace)"))}
                        << 2;
        *row("unreadable file") << frontEnd << locale << QStringList{QStringLiteral("--compare"), missing, trace}
                                << QStringList{}
                                << QStringList{ru ? QStringLiteral("^veclan-probe: не удаётся прочитать «%1»: .+$")
                                                        .arg(QRegularExpression::escape(missing))
                                                  : QStringLiteral("^veclan-probe: cannot read '%1': .+$")
                                                        .arg(QRegularExpression::escape(missing))}
                                << 2;
        // What scripts read: the result of --compare, the same in every locale.
        *row("compare result") << frontEnd << locale << QStringList{QStringLiteral("--compare"), trace, trace}
                               << QStringList{exactly(QStringLiteral("the traces agree: 0 streams in both, 0 bytes"))}
                               << QStringList{} << 0;
    }
}

void TestLanguage::speaksTheLocale()
{
    QFETCH(QString, frontEnd);
    QFETCH(QString, locale);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(int, status);
    if (locale != QLatin1String("C") && !localeExists(locale.toLatin1()))
        QSKIP(qPrintable(QStringLiteral("the locale %1 is not generated on this machine (localedef -i %2 -f UTF-8 %1)")
                             .arg(locale, locale.section(u'.', 0, 0))));

    const auto fill = [&](QString text) {
        // The place holders as exactly() escaped them.
        return text.replace(QLatin1String("\\%ZIP\\%"), QRegularExpression::escape(emptyZip_))
            .replace(QLatin1String("\\%MISSING\\%"), QRegularExpression::escape(missing_));
    };
    for (QString &argument : arguments)
        argument.replace(QLatin1String("%ZIP%"), emptyZip_)
            .replace(QLatin1String("%MISSING%"), missing_)
            .replace(QLatin1String("%TRACE%"), trace_);

    QProcessEnvironment env = environmentOf(locale);
    if (frontEnd == QLatin1String("window"))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess veclan;
    veclan.setProcessEnvironment(env);
    veclan.start(frontEnd == QLatin1String("probe") ? kProbe : kVeclan, arguments);
    const bool ended = veclan.waitForFinished(kGiveUpMs);
    if (!ended)
        veclan.kill();
    QVERIFY2(ended, "the run never ended");
    QCOMPARE(veclan.exitStatus(), QProcess::NormalExit);
    const QStringList outLines = lines(veclan.readAllStandardOutput());
    const QStringList errLines = lines(veclan.readAllStandardError());
    QCOMPARE(veclan.exitCode(), status);
    for (const auto &[patterns, got, channel] : {std::tuple{out, outLines, "standard output"},
                                                 std::tuple{err, errLines, "standard error"}}) {
        for (const QString &pattern : patterns) {
            const QRegularExpression line(fill(pattern));
            QVERIFY2(line.isValid(), qPrintable(pattern));
            QVERIFY2(std::any_of(got.cbegin(), got.cend(), [&](const QString &l) { return line.match(l).hasMatch(); }),
                     qPrintable(QStringLiteral("no line of %1 matches %2; got:\n%3")
                                    .arg(QLatin1String(channel), pattern, got.join(u'\n'))));
        }
    }
}

void TestLanguage::traceNotes_data()
{
    QTest::addColumn<QString>("writer");   // veclan or the probe
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("notes");

    const QStringList secondClient[] = {
        {QStringLiteral("A second client connected to P5 while P5#1 was connected (P5#2): the controller sends to the "
                        "first client of a port only, takes the bytes of every client as the machine's, and initialises "
                        "the link again whenever a connect finds the other ports and the image ready. Let only the "
                        "emulator connect, once per port."),
         QStringLiteral("The link was initialised again once during the transfer, the first time at ack 4, after P5#2 "
                        "connected beside P5#1: the machine must answer a new handshake each time, and the transfer goes "
                        "on from image offset 0. Keep the emulator's three connections open, and no other client on the "
                        "ports, for the whole load.")},
        {QStringLiteral("К порту P5 подключился второй клиент (P5#2), пока был подключён P5#1: контроллер отправляет "
                        "данные только первому клиенту порта, принимает байты любого клиента за байты машины и заново "
                        "инициализирует связь всякий раз, когда новое подключение застаёт остальные порты и образ "
                        "готовыми. Пусть подключается только эмулятор, по одному разу к каждому порту."),
         QStringLiteral("Во время передачи связь один раз инициализировалась заново — на подтверждении 4, после того как "
                        "P5#2 подключился в дополнение к P5#1: машина должна отвечать на каждое новое рукопожатие, а "
                        "передача продолжается со смещения 0 в образе. На всё время загрузки держите три соединения "
                        "эмулятора открытыми и не подключайте к портам других клиентов.")},
    };
    const QStringList droppedP7[] = {
        {QStringLiteral("The link was initialised again once during the transfer, the first time at ack 121, after P7#2 "
                        "connected: the machine must answer a new handshake each time, and the transfer goes on from "
                        "image offset 96. Keep the emulator's three connections open, and no other client on the ports, "
                        "for the whole load.")},
        {QStringLiteral("Во время передачи связь один раз инициализировалась заново — на подтверждении 121, после "
                        "подключения P7#2: машина должна отвечать на каждое новое рукопожатие, а передача продолжается "
                        "со смещения 96 в образе. На всё время загрузки держите три соединения эмулятора открытыми и не "
                        "подключайте к портам других клиентов.")},
    };
    for (const QString &locale : {QStringLiteral("C"), QStringLiteral("en_US.UTF-8"), QStringLiteral("ru_RU.UTF-8")}) {
        const int ru = locale.startsWith(QLatin1String("ru")) ? 1 : 0;
        QTest::newRow(qPrintable(QStringLiteral("veclan, %1, a second client").arg(locale)))
            << QStringLiteral("veclan") << locale << secondClient[ru];
        QTest::newRow(qPrintable(QStringLiteral("probe, %1, P7 dropped").arg(locale)))
            << QStringLiteral("probe") << locale << droppedP7[ru];
    }
}

// The notes' sentences in the user's language; the rest of the trace as in the C locale: every
// line of veclan's, whose machine sends each byte alone; the summaries of the probe's, whose
// reads take what has come, and its bytes as --compare lines them up, in the user's locale.
void TestLanguage::traceNotes()
{
    QFETCH(QString, writer);
    QFETCH(QString, locale);
    QFETCH(QStringList, notes);
    if (locale != QLatin1String("C") && !localeExists(locale.toLatin1()))
        QSKIP(qPrintable(QStringLiteral("the locale %1 is not generated on this machine").arg(locale)));

    const QString trace = dir_.filePath(QStringLiteral("%1-%2.trace").arg(writer, locale));
    QVERIFY(traceLoad(writer, environmentOf(locale), trace));
    const QString report = probeReport_;
    const QString reference = referenceTrace(writer);
    QVERIFY(!reference.isEmpty());
    const QStringList got = lines(veclan::test::readFile(trace));
    const QStringList expected = lines(veclan::test::readFile(reference));
    QCOMPARE(notesOf(got), notes);

    if (writer == QLatin1String("veclan")) {
        QCOMPARE(restOf(got), restOf(expected));
        return;
    }
    // The probe's report of its load, for a person, in the user's language.
    const bool ru = locale.startsWith(QLatin1String("ru"));
    QVERIFY2(report.startsWith(ru ? QStringLiteral("veclan-probe: полная загрузка с 127.0.0.1:")
                                        : QStringLiteral("veclan-probe: complete load from 127.0.0.1:")),
             qPrintable(report));
    QVERIFY2(report.contains(ru ? QStringLiteral("\nпереподключений: 1\n") : QStringLiteral("\nreconnects: 1\n")),
             qPrintable(report));
    QCOMPARE(restOf(got).filter(QStringLiteral("-- summary ")), restOf(expected).filter(QStringLiteral("-- summary ")));
    for (const QString &line : restOf(got))
        QVERIFY2(std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c.unicode() < 0x80; }), qPrintable(line));
    QProcess compare;
    compare.setProcessEnvironment(environmentOf(locale));
    compare.start(kProbe, {QStringLiteral("--compare"), reference, trace});
    QVERIFY(compare.waitForFinished(kGiveUpMs));
    const QByteArray result = compare.readAllStandardOutput() + compare.readAllStandardError();
    QVERIFY2(compare.exitCode() == 0 && result.startsWith("the traces agree: "), result.constData());
}

void TestLanguage::handedOverImageRefused_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("said");
    QTest::newRow("C") << "C" << "veclan: the veclan serving these ports did not load %1: The archive holds no file";
    QTest::newRow("en_US.UTF-8") << "en_US.UTF-8"
                                 << "veclan: the veclan serving these ports did not load %1: The archive holds no file";
    QTest::newRow("ru_RU.UTF-8") << "ru_RU.UTF-8"
                                 << "veclan: veclan, обслуживающий эти порты, не загрузил %1: В архиве нет ни одного файла";
}

// A launch hands its image to the veclan serving its ports, which refuses it: the launch says
// why in the user's language, the reason too, as the serving program tells it.
void TestLanguage::handedOverImageRefused()
{
    QFETCH(QString, locale);
    QFETCH(QString, said);
    if (locale != QLatin1String("C") && !localeExists(locale.toLatin1()))
        QSKIP(qPrintable(QStringLiteral("the locale %1 is not generated on this machine").arg(locale)));
    veclan::test::VeclanProcess running(kVeclan);
    running.setEnvironment(environmentOf(locale));
    QVERIFY(running.start({QStringLiteral("--headless"), QStringLiteral("--ports"), QStringLiteral("0,0,0")}));
    QVERIFY(running.waitForServers());

    QProcess launch;
    launch.setProcessEnvironment(environmentOf(locale));
    launch.start(kVeclan, {QStringLiteral("--ports"), running.portsArgument(), emptyZip_});
    QVERIFY(launch.waitForFinished(kGiveUpMs));
    QCOMPARE(launch.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(launch.readAllStandardError()).trimmed(), said.arg(emptyZip_));
    running.command(QStringLiteral("quit"));
    QVERIFY(running.waitForExit(kGiveUpMs));
}

bool TestLanguage::traceLoad(const QString &writer, const QProcessEnvironment &env, const QString &trace)
{
    return writer == QLatin1String("veclan") ? traceSecondClient(env, trace) : traceDroppedP7(env, trace);
}

bool TestLanguage::traceSecondClient(const QProcessEnvironment &env, const QString &trace)
{
    veclan::test::VeclanProcess veclan(kVeclan);
    veclan.setEnvironment(env);
    if (!veclan.start({QStringLiteral("--headless"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                       QStringLiteral("--ports"), QStringLiteral("0,0,0"), QStringLiteral("--trace"), trace, rom_})
        || !veclan.waitForServers() || veclan.waitForOutput(kFileChosen).isEmpty())
        return false;
    veclan::test::RawMachine machine;
    veclan::test::RawClient stranger;
    // The stranger's connect finds the ports and the image ready: the link starts again, on the
    // machine's connections. Then veclan ends with the machine still connected.
    const bool played = machine.connect(veclan) && machine.initialised() && machine.handshake()
                        && stranger.connectTo(veclan.port(0)) && machine.initialised();
    veclan.command(QStringLiteral("quit"));
    return played && veclan.waitForExit(kGiveUpMs) && veclan.exitCode() == 0;
}

bool TestLanguage::traceDroppedP7(const QProcessEnvironment &env, const QString &trace)
{
    veclan::test::VeclanProcess veclan(kVeclan);
    if (!veclan.start({QStringLiteral("--headless"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                       QStringLiteral("--ports"), QStringLiteral("0,0,0"), rom_})
        || !veclan.waitForServers() || veclan.waitForOutput(kFileChosen).isEmpty())
        return false;
    veclan::test::ProbeProcess machine(kProbe);
    machine.setEnvironment(env);
    machine.start(veclan, dir_.filePath(QStringLiteral("dropped.out")),
                  {QStringLiteral("--drop-p7-after"), QStringLiteral("4"), QStringLiteral("--trace"), trace});
    const bool loaded = machine.finishedOk(kGiveUpMs);
    probeReport_ = machine.report();
    if (!loaded)
        qWarning("%s", qPrintable(machine.report()));
    veclan.command(QStringLiteral("quit"));
    return loaded && veclan.waitForExit(kGiveUpMs) && veclan.exitCode() == 0;
}

QString TestLanguage::referenceTrace(const QString &writer)
{
    if (const auto found = references_.find(writer); found != references_.end())
        return found->second;
    const QString trace = dir_.filePath(QStringLiteral("%1-reference.trace").arg(writer));
    if (!traceLoad(writer, environmentOf(QStringLiteral("C")), trace))
        return {};
    return references_[writer] = trace;
}

QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
