// One program per set of ports, with the built program: a second launch on the ports of a
// running veclan hands its image to it and ends with status 0, and the first one loads it (the
// probe, as the machine, receives that very image); a launch on other ports, or on ports the
// system picks, runs beside it; the socket file left by a killed program blocks nobody.

#include "frontend/handover.h"
#include "support/testfiles.h"
#include "support/veclanprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using veclan::HandOver;
using veclan::test::randomBytes;
using veclan::test::readFile;
using veclan::test::VeclanProcess;
using veclan::test::writeFile;

namespace {

const QString kVeclan = QStringLiteral(VECLAN_BINARY);
const QString kProbe = QStringLiteral(VECLAN_PROBE_BINARY);
constexpr int kEventMs = 10000;
constexpr int kLoadMs = 60000;

const QRegularExpression kFileChosen(QStringLiteral("^status: Файл выбран$"));

// Three ports free on loopback just now.
QStringList freePorts()
{
    QTcpServer servers[3];
    QStringList ports;
    for (QTcpServer &server : servers) {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return {};
        ports << QString::number(server.serverPort());
    }
    return ports;
}

QStringList programArguments(bool headless, const QStringList &ports)
{
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--ports"),
                     ports.join(u',')};
    if (headless)
        args.prepend(QStringLiteral("--headless"));
    return args;
}

// A launch that is expected to hand over and end: its exit code, or -1 when it did not end.
struct Launch {
    int exitCode = -1;
    QString errors;
};

Launch launch(bool headless, const QStringList &ports, const QString &rom, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    QStringList args = programArguments(headless, ports);
    if (!rom.isEmpty())
        args << rom;
    process.start(kVeclan, args);
    Launch result;
    if (!process.waitForFinished(kEventMs)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.errors = QString::fromUtf8(process.readAllStandardError());
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// The first program, headless or with its window; it has its hand-over point when it returns.
bool startFirst(VeclanProcess &veclan, bool headless, const QStringList &ports)
{
    if (!veclan.start(programArguments(headless, ports)))
        return false;
    if (headless)
        return veclan.waitForServers();
    // The window logs to no terminal: the point's socket file tells that it is up.
    const QString point = HandOver::pointName({ports[0], ports[1], ports[2]});
    return QTest::qWaitFor([&] { return QFileInfo::exists(point); }, kEventMs);
}

// veclan-probe loads from the ports as the machine does; what it received, or nothing.
QByteArray probeLoad(const QStringList &ports, const QString &out)
{
    QProcess probe;
    probe.start(kProbe, {QStringLiteral("--ports"), ports.join(u','), QStringLiteral("--out"), out,
                         QStringLiteral("--timeout"), QStringLiteral("20"), QStringLiteral("--answer-limit"),
                         QStringLiteral("200")});
    if (!probe.waitForFinished(kLoadMs) || probe.exitCode() != 0) {
        qWarning("%s", probe.readAll().constData());
        probe.kill();
        probe.waitForFinished(5000);
        return {};
    }
    return readFile(out);
}

// What a transfer of a fresh program's buffer carries for the image: whole blocks, zeros after.
QByteArray inBlocks(QByteArray image)
{
    image.append(QByteArray((256 - image.size() % 256) % 256, '\0'));
    return image;
}

} // namespace

class TestHandOver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pointNames_data();
    void pointNames();
    void secondLaunchHandsItsImageOver_data();
    void secondLaunchHandsItsImageOver();
    void secondLaunchWithoutImage();
    void otherPortsRunSideBySide_data();
    void otherPortsRunSideBySide();
    void pointOfAKilledProgramBlocksNobody();

private:
    QTemporaryDir runtime_;
    QTemporaryDir dir_;
};

void TestHandOver::initTestCase()
{
    QVERIFY(runtime_.isValid() && dir_.isValid());
    // The programs' points go to a folder of this test's own, as into the user's runtime folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    // Windows open, off screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

void TestHandOver::pointNames_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("name");   // without the folder; empty for none
    const QString user = QString::number(::getuid());
    QTest::newRow("defaults") << QStringList{"30360", "30361", "30362"}
                              << QStringLiteral("veclan-%1-30360-30361-30362").arg(user);
    QTest::newRow("as the servers read them") << QStringList{" 30360", "$7699", "0x7699"}
                                              << QStringLiteral("veclan-%1-30360-30361-30361").arg(user);
    QTest::newRow("a port the system picks") << QStringList{"30360", "0", "30362"} << QString();
    QTest::newRow("not a number") << QStringList{"30360", "abc", "30362"} << QString();
}

void TestHandOver::pointNames()
{
    QFETCH(QStringList, ports);
    QFETCH(QString, name);
    const QString point = HandOver::pointName({ports[0], ports[1], ports[2]});
    QCOMPARE(QFileInfo(point).fileName(), name);
    if (!name.isEmpty())
        QCOMPARE(QFileInfo(point).absolutePath(), runtime_.path());
}

void TestHandOver::secondLaunchHandsItsImageOver_data()
{
    QTest::addColumn<bool>("firstHeadless");
    QTest::addColumn<bool>("secondHeadless");
    QTest::addColumn<bool>("relativePath");

    QTest::newRow("window, from a window launch") << false << false << false;
    QTest::newRow("window, relative path") << false << true << true;
    QTest::newRow("headless, from a window launch") << true << false << false;
    QTest::newRow("headless, relative path") << true << true << true;
}

void TestHandOver::secondLaunchHandsItsImageOver()
{
    QFETCH(bool, firstHeadless);
    QFETCH(bool, secondHeadless);
    QFETCH(bool, relativePath);

    const QStringList ports = freePorts();
    QCOMPARE(ports.size(), 3);
    VeclanProcess first(kVeclan);
    QVERIFY(startFirst(first, firstHeadless, ports));

    const QString rom = dir_.filePath(QStringLiteral("handed.rom"));
    const QByteArray image = randomBytes(700);
    QVERIFY(writeFile(rom, image));
    const Launch second = launch(secondHeadless, ports, relativePath ? QStringLiteral("handed.rom") : rom,
                                 dir_.path());
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.errors, QString());
    if (firstHeadless)
        QVERIFY(!first.waitForOutput(kFileChosen, kEventMs).isEmpty());

    // The first program serves the second's image.
    QCOMPARE(probeLoad(ports, dir_.filePath(QStringLiteral("handed.out"))), inBlocks(image));
}

void TestHandOver::secondLaunchWithoutImage()
{
    const QStringList ports = freePorts();
    QCOMPARE(ports.size(), 3);
    VeclanProcess first(kVeclan);
    QVERIFY(startFirst(first, true, ports));
    const Launch second = launch(true, ports, QString(), dir_.path());
    QCOMPARE(second.exitCode, 0);
    // Nothing to load: the first one only comes to the front.
    first.command(QStringLiteral("quit"));
    QVERIFY(first.waitForExit());
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(first.outputLines().filter(QStringLiteral("status:")).isEmpty());
    // It took its point with it.
    QVERIFY(!QFileInfo::exists(HandOver::pointName({ports[0], ports[1], ports[2]})));
}

void TestHandOver::otherPortsRunSideBySide_data()
{
    QTest::addColumn<bool>("systemPicksPorts");
    QTest::newRow("other ports") << false;
    QTest::newRow("ports the system picks, twice") << true;
}

void TestHandOver::otherPortsRunSideBySide()
{
    QFETCH(bool, systemPicksPorts);
    const QStringList zeros{"0", "0", "0"};
    const QStringList first = systemPicksPorts ? zeros : freePorts();
    QCOMPARE(first.size(), 3);
    VeclanProcess a(kVeclan);
    QVERIFY(startFirst(a, true, first));
    const QStringList second = systemPicksPorts ? zeros : freePorts();
    VeclanProcess b(kVeclan);
    QVERIFY2(b.start(programArguments(true, second)) && b.waitForServers(), "the second runs too");
    QVERIFY(!a.waitForExit(200));
    QCOMPARE(a.errorLines(), QStringList());
    QCOMPARE(b.errorLines(), QStringList());
}

void TestHandOver::pointOfAKilledProgramBlocksNobody()
{
    const QStringList ports = freePorts();
    QCOMPARE(ports.size(), 3);
    const QString point = HandOver::pointName({ports[0], ports[1], ports[2]});
    {
        VeclanProcess crashed(kVeclan);
        QVERIFY(startFirst(crashed, true, ports));
        QVERIFY(::kill(static_cast<pid_t>(crashed.pid()), SIGKILL) == 0);
        QVERIFY(crashed.waitForExit());
    }
    QVERIFY2(QFileInfo::exists(point), "a killed program leaves its socket file");

    // The next program on those ports starts as if there were none, and takes the point over.
    VeclanProcess next(kVeclan);
    QVERIFY(startFirst(next, true, ports));
    const QString rom = dir_.filePath(QStringLiteral("after.rom"));
    const QByteArray image = randomBytes(300);
    QVERIFY(writeFile(rom, image));
    QCOMPARE(launch(true, ports, rom, dir_.path()).exitCode, 0);
    QVERIFY(!next.waitForOutput(kFileChosen, kEventMs).isEmpty());
    QCOMPARE(probeLoad(ports, dir_.filePath(QStringLiteral("after.out"))), inBlocks(image));
}

QTEST_GUILESS_MAIN(TestHandOver)
#include "tst_handover.moc"
