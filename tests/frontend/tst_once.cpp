// --once as a script uses it, in both front ends: the built program as a child process ends
// with status 1 and the reason on standard error as soon as the run cannot succeed, and with
// status 0 once the probe, started before it, has the whole image.

#include "support/freeports.h"
#include "support/testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using veclan::test::randomBytes;
using veclan::test::readFile;
using veclan::test::writeFile;

using veclan::test::freePorts;

namespace {

const QString kVeclan = QStringLiteral(VECLAN_BINARY);
const QString kProbe = QStringLiteral(VECLAN_PROBE_BINARY);

// A run that cannot succeed must say so at once, not hang: within a second of its start,
// program start included. Sanitizers make every start several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kFailFastMs = 5000;
#else
constexpr qint64 kFailFastMs = 1000;
#endif
// The bound for a run that hangs, after which the test gives up on it.
constexpr int kGiveUpMs = 20000;

QProcessEnvironment environmentFor(const QString &frontEnd)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (frontEnd == QLatin1String("window"))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

QStringList frontEndArguments(const QString &frontEnd)
{
    QStringList args{QStringLiteral("--once"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1")};
    if (frontEnd == QLatin1String("headless"))
        args.prepend(QStringLiteral("--headless"));
    return args;
}

QStringList lines(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestOnce : public QObject {
    Q_OBJECT
private slots:
    void failsFastWithTheReason_data();
    void failsFastWithTheReason();
    void probeStartedFirstGetsTheImage_data();
    void probeStartedFirstGetsTheImage();

private:
    QTemporaryDir dir_;
};

void TestOnce::failsFastWithTheReason_data()
{
    QTest::addColumn<QString>("frontEnd");
    QTest::addColumn<QString>("fixture");     // what stands in the way
    QTest::addColumn<QString>("stderrLine");  // %ROM%: the image's path, %BUSY%: the busy port
    QTest::addColumn<QString>("stdoutLine");  // headless only: the log or status line as ever

    const QString notOpened = QStringLiteral("veclan: cannot load %ROM%: Файл НЕ Открыт! - отмена.");
    const QString inUse = QStringLiteral("veclan: Server%1 cannot listen on port %BUSY%: The bound address is already in use");
    for (const QString &frontEnd : {QStringLiteral("headless"), QStringLiteral("window")}) {
        const auto row = [&](const char *name) -> QTestData & {
            return QTest::addRow("%s, %s", qPrintable(frontEnd), name);
        };
        row("missing file") << frontEnd << "missing" << notOpened << "status: Файл НЕ Открыт! - отмена.";
        row("a directory") << frontEnd << "directory" << notOpened << "status: Файл НЕ Открыт! - отмена.";
        // The name's control character is written out, not sent to the terminal.
        row("missing file named with an escape")
            << frontEnd << "control name"
            << QStringLiteral("veclan: cannot load %DIR%/a\\x1bb.rom: Файл НЕ Открыт! - отмена.")
            << "status: Файл НЕ Открыт! - отмена.";
        row("48,896 bytes") << frontEnd << "too large"
                            << QStringLiteral("veclan: cannot load %ROM%: Размер файла > 48КБ!")
                            << "status: Размер файла > 48КБ!";
        row("P5 in use") << frontEnd << "P5 busy" << inUse.arg(5) << "Error start Server5: %BUSY%";
        row("P7 in use") << frontEnd << "P7 busy" << inUse.arg(7) << "Error start Server7: %BUSY%";
        // The text ends the start there, as a typed one does, and is shown as its error too.
        row("P6 no number") << frontEnd << "P6 text"
                            << QStringLiteral("veclan: Server6 cannot listen on port x6: 'x6' is not a valid integer value")
                            << "status: Файл выбран";
    }
}

void TestOnce::failsFastWithTheReason()
{
    QFETCH(QString, frontEnd);
    QFETCH(QString, fixture);
    QFETCH(QString, stderrLine);
    QFETCH(QString, stdoutLine);

    QString rom = dir_.filePath(QStringLiteral("game.rom"));
    QVERIFY(writeFile(rom, randomBytes(300)));
    QStringList ports{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};
    QTcpServer busy;   // a second program on one of the ports
    if (fixture == QLatin1String("missing")) {
        rom = dir_.filePath(QStringLiteral("missing.rom"));
    } else if (fixture == QLatin1String("control name")) {
        rom = dir_.filePath(QStringLiteral("a\x1b" "b.rom"));
    } else if (fixture == QLatin1String("directory")) {
        rom = dir_.filePath(QStringLiteral("folder.rom"));
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("folder.rom")));
    } else if (fixture == QLatin1String("too large")) {
        rom = dir_.filePath(QStringLiteral("huge.rom"));
        QVERIFY(writeFile(rom, randomBytes(48896)));
    } else if (fixture == QLatin1String("P6 text")) {
        ports[1] = QStringLiteral("x6");
    } else {
        QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
        ports[fixture == QLatin1String("P5 busy") ? 0 : 2] = QString::number(busy.serverPort());
    }
    for (QString *text : {&stderrLine, &stdoutLine})
        text->replace(QLatin1String("%ROM%"), rom)
            .replace(QLatin1String("%DIR%"), dir_.path())
            .replace(QLatin1String("%BUSY%"), QString::number(busy.serverPort()));

    QProcess veclan;
    veclan.setProcessEnvironment(environmentFor(frontEnd));
    QElapsedTimer clock;
    clock.start();
    veclan.start(kVeclan, frontEndArguments(frontEnd) + QStringList{QStringLiteral("--ports"), ports.join(u','), rom});
    const bool ended = veclan.waitForFinished(kGiveUpMs);
    const qint64 took = clock.elapsed();
    if (!ended)
        veclan.kill();
    QVERIFY2(ended, "the run never ended");
    qInfo("ended after %lld ms", took);
    QVERIFY2(took < kFailFastMs, qPrintable(QStringLiteral("took %1 ms").arg(took)));
    QCOMPARE(veclan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(veclan.exitCode(), 1);

    const QStringList err = lines(veclan.readAllStandardError());
    if (frontEnd == QLatin1String("headless")) {
        // The reason, and the error that ended the start if one did; the log keeps its lines
        // as ever.
        QStringList expected{stderrLine};
        if (fixture == QLatin1String("P6 text"))
            expected << QStringLiteral("error: 'x6' is not a valid integer value.");
        QCOMPARE(err, expected);
        QVERIFY2(lines(veclan.readAllStandardOutput()).contains(stdoutLine), qPrintable(stdoutLine));
    } else {
        QVERIFY2(err.contains(stderrLine), qPrintable(err.join(u'\n')));
    }
}

void TestOnce::probeStartedFirstGetsTheImage_data()
{
    QTest::addColumn<QString>("frontEnd");
    QTest::addColumn<int>("size");
    QTest::newRow("headless, 300 bytes") << QStringLiteral("headless") << 300;
    QTest::newRow("headless, largest image") << QStringLiteral("headless") << 48895;
    QTest::newRow("window, 300 bytes") << QStringLiteral("window") << 300;
}

void TestOnce::probeStartedFirstGetsTheImage()
{
    QFETCH(QString, frontEnd);
    QFETCH(int, size);
    const QString rom = dir_.filePath(QStringLiteral("first.rom"));
    const QString out = dir_.filePath(QStringLiteral("first.out"));
    const QByteArray image = randomBytes(size);
    QVERIFY(writeFile(rom, image));
    const QString ports = freePorts().join(u',');

    // The probe waits for the controller to listen; the answer limit is relaxed for a shared
    // machine, as timing is the benchmarks' business.
    QProcess probe;
    probe.start(kProbe, {QStringLiteral("--ports"), ports, QStringLiteral("--out"), out, QStringLiteral("--timeout"),
                         QStringLiteral("20"), QStringLiteral("--answer-limit"), QStringLiteral("200")});
    QVERIFY(probe.waitForStarted(10000));
    QVERIFY2(!probe.waitForFinished(300), qPrintable(QString::fromUtf8(probe.readAllStandardError())));

    QProcess veclan;
    veclan.setProcessEnvironment(environmentFor(frontEnd));
    veclan.start(kVeclan, frontEndArguments(frontEnd) + QStringList{QStringLiteral("--ports"), ports, rom});
    const bool probeEnded = probe.waitForFinished(kGiveUpMs * 3);
    const QString report = QString::fromUtf8(probe.readAllStandardOutput() + probe.readAllStandardError());
    QVERIFY2(probeEnded && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0, qPrintable(report));
    QVERIFY(veclan.waitForFinished(kGiveUpMs));
    QCOMPARE(veclan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(veclan.exitCode(), 0);

    // Whole blocks: the image, then the buffer's zeros after it.
    QCOMPARE(readFile(out), image + QByteArray((size + 255) / 256 * 256 - size, '\0'));
}

QTEST_GUILESS_MAIN(TestOnce)
#include "tst_once.moc"
