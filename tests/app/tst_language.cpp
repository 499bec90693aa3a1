// Both front ends speak the user's language, picked from the locale as Qt programs pick it,
// while what scripts read stays the same in every locale: the help, a bad command line and a
// remark on standard error in C, en_US.UTF-8 and ru_RU.UTF-8, and beside them the status, error
// and log lines and the exit statuses. The probe does the same by gettext: its help, a bad
// command line and a failure in the user's language, the results of --compare as they are.

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <locale.h>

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

} // namespace

class TestLanguage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void speaksTheLocale_data();
    void speaksTheLocale();

private:
    QTemporaryDir dir_;
    QString emptyZip_;
    QString missing_;
    QString trace_;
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
            // The trace's writer tells why the trace ended; the front end words it.
            *row("trace ended") << frontEnd << locale
                                << run + QStringList{QStringLiteral("--trace"), QStringLiteral("/dev/full"), zip}
                                << QStringList{}
                                << QStringList{ru ? QStringLiteral("^veclan: трасса в /dev/full прервана: .+$")
                                                  : QStringLiteral("^veclan: the trace to /dev/full ended: .+$")}
                                << 1;
            if (frontEnd != QLatin1String("headless"))
                continue;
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

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), locale);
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

QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
