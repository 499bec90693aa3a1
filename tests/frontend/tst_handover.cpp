// One program per set of ports, with the built program: a second launch on the ports of a
// running veclan hands its image to it and ends with status 0, and the first one loads it (the
// probe, as the machine, receives that very image); a launch on other ports, or on ports the
// system picks, runs beside it; the socket file left by a killed program blocks nobody.

#include "frontend/handover.h"
#include "support/freeports.h"
#include "support/testfiles.h"
#include "support/veclanprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>

using veclan::HandOver;
using veclan::test::randomBytes;
using veclan::test::readFile;
using veclan::test::VeclanProcess;
using veclan::test::writeFile;

using veclan::test::freePorts;

namespace {

const QString kVeclan = QStringLiteral(VECLAN_BINARY);
const QString kProbe = QStringLiteral(VECLAN_PROBE_BINARY);
constexpr int kEventMs = 10000;
constexpr int kLoadMs = 60000;

const QRegularExpression kFileChosen(QStringLiteral("^status: Файл выбран$"));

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
    void pointOfAnotherUserIsNotTrusted();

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

// Where the point's folder is shared (the folder for temporary files, without a runtime folder),
// another user can make a socket of the point's name first. A launch must not hand its image
// to it, and must run on its own instead.
void TestHandOver::pointOfAnotherUserIsNotTrusted()
{
    if (::geteuid() != 0)
        QSKIP("needs root, to run the squatter as another user");
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    const QStringList ports = freePorts();
    QCOMPARE(ports.size(), 3);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(shared.path()));
    const QByteArray point = QFile::encodeName(HandOver::pointName({ports[0], ports[1], ports[2]}));

    // The squatter: a plain socket of user nobody that answers every launch as veclan would.
    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    const pid_t squatter = ::fork();
    QVERIFY(squatter >= 0);
    if (squatter == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, point.constData(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
            ::_exit(1);
        ::chmod(point.constData(), 0777);
        (void)!::write(ready[1], "r", 1);
        for (int served = 0; served < 4; ++served) {
            const int c = ::accept(fd, nullptr, nullptr);
            char buffer[4096];
            (void)!::read(c, buffer, sizeof buffer);
            (void)!::write(c, "ok\n", 3);
            ::close(c);
        }
        ::_exit(0);
    }
    char byte = 0;
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));

    const QString rom = dir_.filePath(QStringLiteral("mine.rom"));
    QVERIFY(writeFile(rom, randomBytes(300)));
    VeclanProcess veclan(kVeclan);
    QVERIFY(veclan.start(programArguments(true, ports) << rom));
    const bool serving = veclan.waitForServers();
    const QString warned = veclan.waitForError(QRegularExpression(QStringLiteral("belongs to another user")), kEventMs);
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    qputenv("XDG_RUNTIME_DIR", runtime);
    QVERIFY2(serving, "the launch handed its image to the squatter instead of running");
    QVERIFY(!warned.isEmpty());
    QVERIFY(!veclan.waitForOutput(kFileChosen, kEventMs).isEmpty());
}

QTEST_GUILESS_MAIN(TestHandOver)
#include "tst_handover.moc"
