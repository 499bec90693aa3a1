// One program per set of ports, with the built program: a second launch on the ports of a
// running veclan hands its image to it and ends with status 0, and the first one loads it (the
// probe, as the machine, receives that very image); a --once launch hands nothing over and
// fails; a launch on other ports, or on ports the system picks, runs beside it; the socket file
// left by a killed program blocks nobody. The points live in a folder only their user can reach,
// and neither end trusts what it finds there blindly: not another user's folder, socket or
// process, not a link, not a point that does not answer, not a client that does not send its line.

#include "frontend/handover.h"
#include "core/controllerthread.h"
#include "support/freeports.h"
#include "support/recordingchannels.h"
#include "support/testfiles.h"
#include "support/veclanprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <functional>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <memory>
#include <array>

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
const QRegularExpression kStartOk(QStringLiteral("^Server[567] start Ok: \\d+$"));
const QRegularExpression kStartLine(QStringLiteral("^(Server[567] start Ok|Error start Server[567]): "));

// The point of a veclan that serves the given ports, "0" where its server is not open.
QString servedPoint(const QStringList &ports)
{
    return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QStringLiteral("veclan-%1-%2").arg(::getuid()).arg(ports.join(u'-')));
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

Launch launch(bool headless, const QStringList &ports, const QString &rom, const QString &folder,
              const QStringList &extra = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    QStringList args = programArguments(headless, ports) + extra;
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

// Whether the socket file of a point stands at its name, within the bound: the point is taken
// once the servers have opened.
bool pointComesUp(const QString &point)
{
    return QTest::qWaitFor([&] { return QFileInfo(point).exists(); }, kEventMs);
}

// The first program, headless or with its window; it has its hand-over point when it returns
// (none on ports the system picks, which a launch cannot name).
bool startFirst(VeclanProcess &veclan, bool headless, const QStringList &ports)
{
    if (!veclan.start(programArguments(headless, ports)))
        return false;
    // The window logs to no terminal: the point's socket file tells that it is up.
    if (headless && !veclan.waitForServers())
        return false;
    const QString point = HandOver::pointName({ports[0], ports[1], ports[2]});
    return point.isEmpty() || pointComesUp(point);
}

// The first program on three free ports; the ports, or none when it did not start.
QStringList serveFirst(VeclanProcess &veclan, bool headless)
{
    const QStringList ports = freePorts();
    return ports.size() == 3 && startFirst(veclan, headless, ports) ? ports : QStringList();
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

// A later launch hands an image to the headless program running on the ports, which loads it
// and serves that very image to the probe. Empty when all went so, else what did not.
QString handsOverAndServes(VeclanProcess &running, const QStringList &ports, const QString &folder, const QString &name)
{
    const QString rom = QDir(folder).filePath(name + QStringLiteral(".rom"));
    const QByteArray image = randomBytes(300);
    if (!writeFile(rom, image))
        return QStringLiteral("cannot write ") + rom;
    if (const int status = launch(true, ports, rom, folder).exitCode; status != 0)
        return QStringLiteral("the launch ended with %1 instead of handing over").arg(status);
    if (running.waitForOutput(kFileChosen, kEventMs).isEmpty())
        return QStringLiteral("the running program loaded nothing");
    if (probeLoad(ports, QDir(folder).filePath(name + QStringLiteral(".out"))) != inBlocks(image))
        return QStringLiteral("the probe did not receive the image handed over");
    return {};
}

// What a program that ran headless showed of loads: its status lines.
QStringList statusLines(VeclanProcess &veclan)
{
    return veclan.outputLines().filter(QRegularExpression(QStringLiteral("^status: ")));
}

// Environment variables set or unset for the programs a case starts, as they were after it.
class Environment {
public:
    ~Environment()
    {
        for (auto it = saved_.crbegin(); it != saved_.crend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }
    void set(const char *name, const QString &value)
    {
        save(name);
        qputenv(name, QFile::encodeName(value));
    }
    void unset(const char *name)
    {
        save(name);
        qunsetenv(name);
    }

private:
    void save(const char *name)
    {
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// A process of user nobody. Its body reports one line through the pipe ("ready", or why it
// could not do its part) and may go on after it; it ends with the body.
class AsNobody {
public:
    explicit AsNobody(const std::function<void(int report)> &body)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            if (::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0)
                tell(fds[1], "cannot become user nobody");
            else
                body(fds[1]);
            ::_exit(0);
        }
        // Without the write end here, the read ends when the child does, whatever it reported.
        ::close(fds[1]);
        report_ = fds[0];
    }
    ~AsNobody()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (report_ >= 0)
            ::close(report_);
    }
    // The child's line, or what became of it when it ended without one.
    QByteArray report()
    {
        if (pid_ < 0)
            return "cannot fork: " + QByteArray(std::strerror(errno));
        QByteArray line;
        char c = 0;
        while (!line.endsWith('\n') && ::read(report_, &c, 1) == 1)
            line += c;
        return line.isEmpty() ? QByteArray("ended without a word") : line.trimmed();
    }
    static void tell(int report, const QByteArray &line)
    {
        const QByteArray text = line + '\n';
        (void)!::write(report, text.constData(), static_cast<std::size_t>(text.size()));
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
};

sockaddr_un unixAddress(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
    return address;
}

// A plain socket listening at path that accepts nobody; -1 when it could not be made.
int listeningSocket(const QString &path, int backlog)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(path);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects to path without blocking; the socket, or -1 once the listener's backlog is full.
int connectingSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(path);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct stat lstatOf(const QString &path)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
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
    void launchWithOptionsHandsNothingOver_data();
    void launchWithOptionsHandsNothingOver();
    void otherPortsRunSideBySide_data();
    void otherPortsRunSideBySide();
    void onceDoesNotHandOver_data();
    void onceDoesNotHandOver();
    void pointFollowsStopAndStart();
    void startLeavesAnUnchangedPointInPlace();
    void portZeroIsSharedWithNobody();
    void launchOnPartlyServedPortsRunsAlone_data();
    void launchOnPartlyServedPortsRunsAlone();
    void pointFolder_data();
    void pointFolder();
    void pointOfAKilledProgramBlocksNobody();
    void pointThatIsNoLivingVeclanIsLeftAlone_data();
    void pointThatIsNoLivingVeclanIsLeftAlone();
    void clientWithoutItsLineIsDropped_data();
    void clientWithoutItsLineIsDropped();
    void crowdOfClientsIsDropped();
    void pointOfAnotherUserIsNotTrusted();
    void clientOfAnotherUserIsRefused();
    void answerGoesOutBeforeASlowLoad();
    void pathArrivesAsItWas_data();
    void pathArrivesAsItWas();
    void launchIsToldWhetherItsImageLoaded_data();
    void launchIsToldWhetherItsImageLoaded();
    void twoLaunchesAtOnce();
    void missingTemporaryFolderIsSaidPlainly();
    void overLongLineIsDroppedAtOnce();
    void everyClientUpToTheBoundIsServed();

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

    VeclanProcess first(kVeclan);
    const QStringList ports = serveFirst(first, firstHeadless);
    QCOMPARE(ports.size(), 3);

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
    VeclanProcess first(kVeclan);
    const QStringList ports = serveFirst(first, true);
    QCOMPARE(ports.size(), 3);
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

// A launch whose standard error is a terminal, as in a shell: its exit code, or -1 when it did
// not end, and what the terminal shows.
Launch launchOnATerminal(const QStringList &arguments, const QString &folder)
{
    int master = -1;
    int terminal = -1;
    Launch result;
    if (::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
        return result;
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setChildProcessModifier([terminal] { ::dup2(terminal, STDERR_FILENO); });
    process.start(kVeclan, arguments);
    ::close(terminal);
    if (!process.waitForFinished(kEventMs)) {
        process.kill();
        process.waitForFinished(5000);
    } else {
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        result.errors += QString::fromUtf8(buffer, n);
    ::close(master);
    result.errors.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return result;
}

void TestHandOver::launchWithOptionsHandsNothingOver_data()
{
    QTest::addColumn<QStringList>("options");   // beside the image; %DIR%: the test's folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");          // %ROM%: the image as given, %PORTS%: "P5, P6, P7"

    const QString refused = QStringLiteral("veclan: %1 cannot be handed to the veclan serving %PORTS%, which runs "
                                           "with its own options; nothing was handed over (stop it first, or "
                                           "launch without %2)\n");
    const QString handed = QStringLiteral("veclan: %ROM% handed to the veclan serving %PORTS%\n");
    QTest::newRow("--trace") << QStringList{"--trace", "%DIR%/launch.trace"} << 1 << refused.arg("--trace", "it");
    QTest::newRow("--trace to standard error") << QStringList{"--trace=-"} << 1 << refused.arg("--trace", "it");
    QTest::newRow("--watch") << QStringList{"--watch"} << 1 << refused.arg("--watch", "it");
    QTest::newRow("--repeat") << QStringList{"--repeat"} << 1 << refused.arg("--repeat", "it");
    QTest::newRow("--no-notify") << QStringList{"--no-notify"} << 1 << refused.arg("--no-notify", "it");
    QTest::newRow("--listen on an address it does not serve") << QStringList{"--listen", "::1"} << 1
                                                                << refused.arg("--listen", "it");
    QTest::newRow("three of them, in the order given")
        << QStringList{"--trace", "%DIR%/launch.trace", "--watch", "--repeat"} << 1
        << refused.arg("--trace, --watch and --repeat", "them");
    QTest::newRow("one of them twice") << QStringList{"--watch", "--repeat", "--watch"} << 1
                                       << refused.arg("--watch and --repeat", "them");
    QTest::newRow("a plain hand-over") << QStringList{} << 0 << handed;
    QTest::newRow("--listen on the address it serves") << QStringList{"--listen", "127.0.0.1"} << 0 << handed;
    QTest::newRow("--headless: the launch has nothing to show") << QStringList{"--headless"} << 0 << handed;
}

// The running veclan takes an image and nothing else from a launch: one that carries options of a
// run of its own hands nothing over and fails, saying which; a plain one says what went where.
void TestHandOver::launchWithOptionsHandsNothingOver()
{
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, line);

    VeclanProcess first(kVeclan);
    const QStringList ports = serveFirst(first, true);
    QCOMPARE(ports.size(), 3);
    QVERIFY(writeFile(dir_.filePath(QStringLiteral("offered.rom")), randomBytes(300)));
    const QString trace = dir_.filePath(QStringLiteral("launch.trace"));
    QFile::remove(trace);
    for (QString &option : options)
        option.replace(QLatin1String("%DIR%"), dir_.path());
    line.replace(QLatin1String("%ROM%"), QStringLiteral("offered.rom")).replace(QLatin1String("%PORTS%"), ports.join(QStringLiteral(", ")));

    const QStringList arguments = QStringList{QStringLiteral("--ports"), ports.join(u',')} + options
        + QStringList{QStringLiteral("offered.rom")};
    const Launch second = launchOnATerminal(arguments, dir_.path());
    QCOMPARE(second.exitCode, status);
    QCOMPARE(second.errors, line);
    QVERIFY2(!QFileInfo::exists(trace), "the launch ran a trace of its own");

    // The running program loads the image of a plain hand-over only, and goes on as it was.
    if (status == 0)
        QVERIFY(!first.waitForOutput(kFileChosen, kEventMs).isEmpty());
    first.command(QStringLiteral("quit"));
    QVERIFY(first.waitForExit());
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(statusLines(first), status == 0 ? QStringList{QStringLiteral("status: Файл выбран")} : QStringList());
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

void TestHandOver::onceDoesNotHandOver_data()
{
    QTest::addColumn<bool>("firstHeadless");
    QTest::addColumn<bool>("secondHeadless");
    QTest::addColumn<QString>("rom");   // "missing", "image" or none

    QTest::newRow("headless, a missing image") << true << true << QStringLiteral("missing");
    QTest::newRow("headless, an image") << true << true << QStringLiteral("image");
    QTest::newRow("headless, no image") << true << true << QString();
    QTest::newRow("headless, from a window launch") << true << false << QStringLiteral("image");
    QTest::newRow("window, from a headless launch") << false << true << QStringLiteral("image");
}

// A script's `veclan --once game.rom && echo sent` must not take the running program's load for
// its own transfer: it fails as ports in use would make it fail, and the running one loads nothing.
void TestHandOver::onceDoesNotHandOver()
{
    QFETCH(bool, firstHeadless);
    QFETCH(bool, secondHeadless);
    QFETCH(QString, rom);

    VeclanProcess first(kVeclan);
    const QStringList ports = serveFirst(first, firstHeadless);
    QCOMPARE(ports.size(), 3);
    QString path;
    if (!rom.isEmpty()) {
        path = dir_.filePath(QStringLiteral("once-%1.rom").arg(rom));
        if (rom == QLatin1String("image"))
            QVERIFY(writeFile(path, randomBytes(300)));
    }

    const Launch second = launch(secondHeadless, ports, path, dir_.path(), {QStringLiteral("--once")});
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(second.errors, QStringLiteral("veclan: ports in use by another veclan\n"));

    // The first one goes on serving what it had: nothing.
    const Launch later = launch(true, ports, QString(), dir_.path());
    QCOMPARE(later.exitCode, 0);
    if (firstHeadless) {
        first.command(QStringLiteral("quit"));
        QVERIFY(first.waitForExit());
        QCOMPARE(statusLines(first), QStringList());
    }
}

// Stop gives the point up with the ports, Start takes it again: in between a launch on those
// ports serves them itself, and afterwards it hands over again.
void TestHandOver::pointFollowsStopAndStart()
{
    const QStringList ports = freePorts();
    QCOMPARE(ports.size(), 3);
    const QString point = HandOver::pointName({ports[0], ports[1], ports[2]});
    VeclanProcess first(kVeclan);
    QVERIFY(startFirst(first, true, ports));

    first.command(QStringLiteral("stop"));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(point), kEventMs);
    {
        VeclanProcess between(kVeclan);
        QVERIFY2(startFirst(between, true, ports), "the launch serves the ports that nobody serves");
        QCOMPARE(between.errorLines(), QStringList());
        between.command(QStringLiteral("quit"));
        QVERIFY(between.waitForExit());
        QCOMPARE(between.exitCode(), 0);
    }
    QVERIFY2(!QFileInfo::exists(point), "the launch took its point with it");

    first.command(QStringLiteral("start"));
    QVERIFY(first.waitForLines(kStartOk, 3));
    QVERIFY(pointComesUp(point));
    const QString handed = handsOverAndServes(first, ports, dir_.path(), QStringLiteral("restarted"));
    QVERIFY2(handed.isEmpty(), qPrintable(handed));
}

// A Start while the three servers listen changes nothing they serve: the point stays the very
// socket file it was, so that no launch meanwhile finds none and runs on its own.
void TestHandOver::startLeavesAnUnchangedPointInPlace()
{
    const QStringList ports = freePorts();
    QCOMPARE(ports.size(), 3);
    const QString point = HandOver::pointName({ports[0], ports[1], ports[2]});
    VeclanProcess first(kVeclan);
    QVERIFY(startFirst(first, true, ports));
    const struct stat before = lstatOf(point);
    QVERIFY(S_ISSOCK(before.st_mode));

    // The cancelled open's status line comes after the Start has been carried out, and its
    // point taken: commands go in order, their events too.
    first.command(QStringLiteral("start"));
    first.command(QStringLiteral("open"));
    QVERIFY(!first.waitForOutput(QRegularExpression(QStringLiteral("^status: ")), kEventMs).isEmpty());
    const struct stat after = lstatOf(point);
    QVERIFY(S_ISSOCK(after.st_mode));
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    QCOMPARE(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
}

// A 0 in a point's name stands for a server that is not open, and a launch's 0 for a port the
// system picks: the two are no port in common.
void TestHandOver::portZeroIsSharedWithNobody()
{
    const QStringList free = freePorts(4);
    QCOMPARE(free.size(), 4);
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::AnyIPv4, 0));
    const QStringList running{free[0], free[1], QString::number(busy.serverPort())};
    VeclanProcess first(kVeclan);
    QVERIFY(first.start(programArguments(true, running)));
    QVERIFY(first.waitForLines(kStartLine, 3));
    QVERIFY(pointComesUp(servedPoint({free[0], free[1], QStringLiteral("0")})));

    VeclanProcess second(kVeclan);
    QVERIFY(second.start(programArguments(true, {QStringLiteral("0"), free[2], free[3]})));
    QVERIFY(second.waitForLines(kStartOk, 3));
    second.command(QStringLiteral("quit"));
    QVERIFY(second.waitForExit());
    QCOMPARE(second.errorLines(), QStringList());
}

void TestHandOver::launchOnPartlyServedPortsRunsAlone_data()
{
    // The running veclan's ports and the launch's, as indexes into a set of free ports; "busy"
    // is held by another program, so that the running veclan's server on it does not open.
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<QStringList>("launched");
    QTest::addColumn<QString>("shared");   // what the launch is told, as indexes

    QTest::newRow("P5 on another port") << QStringList{"0", "1", "2"} << QStringList{"3", "1", "2"} << "1, 2";
    QTest::newRow("one port in common") << QStringList{"0", "1", "2"} << QStringList{"4", "3", "0"} << "0";
    QTest::newRow("the three in other roles") << QStringList{"0", "1", "2"} << QStringList{"1", "0", "2"}
                                              << "0, 1, 2";
    QTest::newRow("a veclan whose P7 did not open") << QStringList{"0", "1", "busy"}
                                                    << QStringList{"0", "1", "busy"} << "0, 1";
}

// Such a launch cannot hand over, and the running veclan loads nothing of it: it is told which
// of its ports another veclan serves, and runs on its own, where those servers fail.
void TestHandOver::launchOnPartlyServedPortsRunsAlone()
{
    QFETCH(QStringList, running);
    QFETCH(QStringList, launched);
    QFETCH(QString, shared);

    const QStringList free = freePorts(5);
    QCOMPARE(free.size(), 5);
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::AnyIPv4, 0));
    const auto portsOf = [&](const QStringList &indexes) {
        QStringList ports;
        for (const QString &index : indexes)
            ports << (index == QLatin1String("busy") ? QString::number(busy.serverPort()) : free.at(index.toInt()));
        return ports;
    };
    VeclanProcess first(kVeclan);
    QVERIFY(first.start(programArguments(true, portsOf(running))));
    QVERIFY(first.waitForLines(kStartLine, 3));
    // The point of the ports that opened.
    QVERIFY(pointComesUp(servedPoint(portsOf(running).replaceInStrings(QString::number(busy.serverPort()),
                                                                       QStringLiteral("0")))));

    const QString rom = dir_.filePath(QStringLiteral("partly.rom"));
    QVERIFY(writeFile(rom, randomBytes(300)));
    VeclanProcess second(kVeclan);
    QVERIFY(second.start(programArguments(true, portsOf(launched)) << rom));
    QVERIFY2(!second.waitForOutput(kFileChosen, kEventMs).isEmpty(), "the launch runs and loads its image itself");
    QStringList sharedPorts;
    for (const QString &index : shared.split(QStringLiteral(", ")))
        sharedPorts << free.at(index.toInt());
    std::sort(sharedPorts.begin(), sharedPorts.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    const QString told = QStringLiteral("veclan: another veclan serves %1 of these ports, not all three as given; "
                                        "running on our own").arg(sharedPorts.join(QStringLiteral(", ")));
    QVERIFY2(second.errorLines().contains(told), qPrintable(second.errorLines().join(u'\n')));
    for (const QString &port : sharedPorts)
        QVERIFY2(second.outputLines().filter(QRegularExpression(QStringLiteral("^Error start Server.: %1$").arg(port)))
                     .size() == 1, qPrintable(port));

    second.command(QStringLiteral("quit"));
    QVERIFY(second.waitForExit());
    QCOMPARE(second.exitCode(), 0);
    first.command(QStringLiteral("quit"));
    QVERIFY(first.waitForExit());
    QCOMPARE(statusLines(first), QStringList());
}

void TestHandOver::pointFolder_data()
{
    QTest::addColumn<bool>("runtime");      // the folder is $XDG_RUNTIME_DIR, else veclan-UID among the temporary files
    QTest::addColumn<QString>("fixture");   // what stands at the folder's place before the start
    QTest::addColumn<QString>("refusal");   // why it is not used; empty when it is

    QTest::newRow("made among the temporary files") << false << "missing" << "";
    QTest::newRow("already there, of ours") << false << "0700" << "";
    QTest::newRow("owned by another user") << false << "nobody's" << "belongs to another user";
    QTest::newRow("a symbolic link to a folder of ours") << false << "link" << "is a symbolic link";
    QTest::newRow("open to the group and others") << false << "0755" << "is open to other users (mode 0755)";
    QTest::newRow("open to all, sticky, as /tmp") << false << "01777" << "is open to other users (mode 1777)";
    QTest::newRow("others may only pass") << false << "0701" << "is open to other users (mode 0701)";
    QTest::newRow("a file") << false << "file" << "is not a folder";
    QTest::newRow("runtime folder of ours") << true << "0700" << "";
    QTest::newRow("runtime folder open to others") << true << "0755" << "is open to other users (mode 0755)";
    QTest::newRow("runtime folder a symbolic link") << true << "link" << "is a symbolic link";
    QTest::newRow("runtime folder of another user") << true << "nobody's" << "belongs to another user";
}

void TestHandOver::pointFolder()
{
    QFETCH(bool, runtime);
    QFETCH(QString, fixture);
    QFETCH(QString, refusal);
    if (fixture == QLatin1String("nobody's") && ::geteuid() != 0)
        QSKIP("needs root, to give the folder to another user");

    QTemporaryDir base;
    QVERIFY(base.isValid());
    Environment environment;
    QString folder;
    if (runtime) {
        folder = base.filePath(QStringLiteral("run"));
        environment.set("XDG_RUNTIME_DIR", folder);
    } else {
        QVERIFY(QDir(base.path()).mkdir(QStringLiteral("tmp")));
        environment.unset("XDG_RUNTIME_DIR");
        environment.set("TMPDIR", base.filePath(QStringLiteral("tmp")));
        folder = base.filePath(QStringLiteral("tmp/veclan-%1").arg(::getuid()));
    }
    const QByteArray where = QFile::encodeName(folder);
    const QString linked = base.filePath(QStringLiteral("linked"));
    bool isMode = false;
    const mode_t mode = static_cast<mode_t>(fixture.toUInt(&isMode, 8));
    if (isMode) {
        QCOMPARE(::mkdir(where.constData(), 0700), 0);
        QCOMPARE(::chmod(where.constData(), mode), 0);
    } else if (fixture == QLatin1String("nobody's")) {
        QCOMPARE(::mkdir(where.constData(), 0700), 0);
        QCOMPARE(::chown(where.constData(), kNobody, kNoGroup), 0);
    } else if (fixture == QLatin1String("link")) {
        QCOMPARE(::mkdir(QFile::encodeName(linked).constData(), 0700), 0);
        QCOMPARE(::symlink(QFile::encodeName(linked).constData(), where.constData()), 0);
    } else if (fixture == QLatin1String("file")) {
        QVERIFY(writeFile(folder, "not a folder"));
    }

    const QStringList ports = freePorts();
    QCOMPARE(ports.size(), 3);
    const QString point = HandOver::pointName({ports[0], ports[1], ports[2]});
    QCOMPARE(QFileInfo(point).path(), folder);
    const QString rom = dir_.filePath(QStringLiteral("own.rom"));
    QVERIFY(writeFile(rom, randomBytes(300)));
    VeclanProcess veclan(kVeclan);
    QVERIFY(veclan.start(programArguments(true, ports) << rom));
    QVERIFY2(veclan.waitForServers(), "the launch runs, with a point or without one");
    QVERIFY(!veclan.waitForOutput(kFileChosen, kEventMs).isEmpty());

    if (refusal.isEmpty()) {
        QCOMPARE(veclan.errorLines(), QStringList());
        const struct stat made = lstatOf(folder);
        QVERIFY(S_ISDIR(made.st_mode));
        QCOMPARE(made.st_uid, ::getuid());
        QCOMPARE(made.st_mode & 07777, mode_t(0700));
        QVERIFY(pointComesUp(point));
        QVERIFY(S_ISSOCK(lstatOf(point).st_mode));
        return;
    }
    // Said once, and no point made, neither there nor where a link leads.
    const QString said = QStringLiteral("veclan: no hand-over point for these ports: the folder %1 %2; running on our own")
                             .arg(folder, refusal);
    QCOMPARE(veclan.errorLines(), QStringList{said});
    QCOMPARE(lstatOf(point).st_mode, mode_t(0));
    QCOMPARE(QDir(linked).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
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
    const QString handed = handsOverAndServes(next, ports, dir_.path(), QStringLiteral("after"));
    QVERIFY2(handed.isEmpty(), qPrintable(handed));
}

void TestHandOver::pointThatIsNoLivingVeclanIsLeftAlone_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("said");   // with the point's name, on standard error

    QTest::newRow("listens, never accepts") << "silent" << "does not answer";
    QTest::newRow("its backlog is full") << "full" << "does not answer";
    QTest::newRow("answers something else") << "other answer" << "does not answer";
    QTest::newRow("a plain file") << "file" << "is not a socket";
    QTest::newRow("a link to another veclan's point") << "link" << "is not a socket";
    QTest::newRow("a dead socket of another user") << "nobody's" << "belongs to another user";
}

// Only the socket file of a program of ours that is gone is removed; whatever else stands at the
// point is left as it is, and the launch neither waits on it nor hands its image to it.
void TestHandOver::pointThatIsNoLivingVeclanIsLeftAlone()
{
    QFETCH(QString, fixture);
    QFETCH(QString, said);
    if (fixture == QLatin1String("nobody's") && ::geteuid() != 0)
        QSKIP("needs root, to give the socket to another user");

    const QStringList ports = freePorts();
    QCOMPARE(ports.size(), 3);
    const QString point = HandOver::pointName({ports[0], ports[1], ports[2]});
    int listener = -1;
    std::vector<int> waiting;
    std::thread answering;
    VeclanProcess other(kVeclan);
    const auto cleanUp = qScopeGuard([&] {
        for (const int fd : waiting)
            ::close(fd);
        if (listener >= 0)
            ::shutdown(listener, SHUT_RDWR);
        if (answering.joinable())
            answering.join();
        if (listener >= 0)
            ::close(listener);
        QFile::remove(point);
    });
    if (fixture == QLatin1String("silent")) {
        QVERIFY((listener = listeningSocket(point, 4)) >= 0);
    } else if (fixture == QLatin1String("full")) {
        QVERIFY((listener = listeningSocket(point, 0)) >= 0);
        for (int fd; waiting.size() < 16 && (fd = connectingSocket(point)) >= 0;)
            waiting.push_back(fd);
        QVERIFY2(waiting.size() < 16, "the backlog never filled");
    } else if (fixture == QLatin1String("other answer")) {
        QVERIFY((listener = listeningSocket(point, 4)) >= 0);
        answering = std::thread([fd = listener] {
            const int client = ::accept(fd, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[4096];
            (void)!::read(client, buffer, sizeof buffer);
            (void)!::write(client, "no\n", 3);
            ::close(client);
        });
    } else if (fixture == QLatin1String("file")) {
        QVERIFY(writeFile(point, "left here"));
    } else if (fixture == QLatin1String("link")) {
        const QStringList otherPorts = freePorts();
        QVERIFY(startFirst(other, true, otherPorts));
        const QString otherPoint = HandOver::pointName({otherPorts[0], otherPorts[1], otherPorts[2]});
        QCOMPARE(::symlink(QFile::encodeName(otherPoint).constData(), QFile::encodeName(point).constData()), 0);
    } else if (fixture == QLatin1String("nobody's")) {
        const int fd = listeningSocket(point, 1);
        QVERIFY(fd >= 0);
        ::close(fd);
        QCOMPARE(::lchown(QFile::encodeName(point).constData(), kNobody, kNoGroup), 0);
    }
    const mode_t before = lstatOf(point).st_mode;

    const QString rom = dir_.filePath(QStringLiteral("alone.rom"));
    QVERIFY(writeFile(rom, randomBytes(300)));
    VeclanProcess veclan(kVeclan);
    QVERIFY(veclan.start(programArguments(true, ports) << rom));
    QVERIFY2(veclan.waitForServers(), "the launch runs on its own");
    QVERIFY(!veclan.waitForOutput(kFileChosen, kEventMs).isEmpty());
    const QStringList errors = veclan.errorLines();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(point) && errors.first().contains(said), qPrintable(errors.first()));
    QVERIFY2(errors.first().endsWith(QStringLiteral("; running on our own")), qPrintable(errors.first()));
    QCOMPARE(lstatOf(point).st_mode, before);
    if (fixture == QLatin1String("link")) {
        other.command(QStringLiteral("quit"));
        QVERIFY(other.waitForExit());
        QCOMPARE(statusLines(other), QStringList());
    }
}

void TestHandOver::clientWithoutItsLineIsDropped_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("a path without its line end") << QFile::encodeName(dir_.filePath(QStringLiteral("late.rom")));
    QTest::newRow("a line a byte over the bound") << QByteArray(HandOver::kMaxLine, '/') + '\n';
    QTest::newRow("the bound without a line end") << QByteArray(HandOver::kMaxLine, '/');
    QTest::newRow("a megabyte without a line end") << QByteArray(1 << 20, 'a');
}

// A connection to the point that does not send its line at once is dropped, and takes nothing:
// the program loads nothing for it and goes on taking hand-overs.
void TestHandOver::clientWithoutItsLineIsDropped()
{
    QFETCH(QByteArray, sent);
    QVERIFY(writeFile(dir_.filePath(QStringLiteral("late.rom")), randomBytes(300)));
    VeclanProcess veclan(kVeclan);
    const QStringList ports = serveFirst(veclan, true);
    QVERIFY(!ports.isEmpty());

    QLocalSocket client;
    client.connectToServer(HandOver::pointName({ports[0], ports[1], ports[2]}));
    QVERIFY(client.waitForConnected(kEventMs));
    client.write(sent);
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QLocalSocket::UnconnectedState, HandOver::kClientMs + kEventMs);
    QCOMPARE(client.readAll(), QByteArray());

    QCOMPARE(launch(true, ports, QString(), dir_.path()).exitCode, 0);
    veclan.command(QStringLiteral("quit"));
    QVERIFY(veclan.waitForExit());
    QCOMPARE(statusLines(veclan), QStringList());
}

void TestHandOver::crowdOfClientsIsDropped()
{
    VeclanProcess veclan(kVeclan);
    const QStringList ports = serveFirst(veclan, true);
    QVERIFY(!ports.isEmpty());
    const QString point = HandOver::pointName({ports[0], ports[1], ports[2]});

    std::vector<std::unique_ptr<QLocalSocket>> crowd;
    for (int i = 0; i < 4 * HandOver::kMaxClients; ++i) {
        crowd.push_back(std::make_unique<QLocalSocket>());
        crowd.back()->connectToServer(point);
        crowd.back()->write("/no/line/end");
    }
    const auto allGone = [&] {
        return std::all_of(crowd.cbegin(), crowd.cend(),
                           [](const auto &c) { return c->state() == QLocalSocket::UnconnectedState; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allGone(), HandOver::kClientMs + kEventMs);
    const QString rom = dir_.filePath(QStringLiteral("after-crowd.rom"));
    QVERIFY(writeFile(rom, randomBytes(300)));
    QCOMPARE(launch(true, ports, rom, dir_.path()).exitCode, 0);
    QVERIFY(!veclan.waitForOutput(kFileChosen, kEventMs).isEmpty());
}

// A socket of another user at the point's name (left from a time the folder was open to others,
// say): a launch must not hand its image to whatever answers there, and runs on its own instead.
void TestHandOver::pointOfAnotherUserIsNotTrusted()
{
    if (::geteuid() != 0)
        QSKIP("needs root, to run the squatter as another user");
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    const QStringList ports = freePorts();
    QCOMPARE(ports.size(), 3);
    Environment environment;
    environment.set("XDG_RUNTIME_DIR", shared.path());
    const QString point = HandOver::pointName({ports[0], ports[1], ports[2]});

    // The squatter: a plain socket of user nobody that answers every launch as veclan would.
    AsNobody squatter([&point](int report) {
        const int fd = listeningSocket(point, 4);
        if (fd < 0) {
            AsNobody::tell(report, "cannot make its socket: " + QByteArray(std::strerror(errno)));
            return;
        }
        ::chmod(QFile::encodeName(point).constData(), 0777);
        AsNobody::tell(report, "ready");
        for (int served = 0; served < 4; ++served) {
            const int c = ::accept(fd, nullptr, nullptr);
            char buffer[4096];
            (void)!::read(c, buffer, sizeof buffer);
            (void)!::write(c, "ok\n", 3);
            ::close(c);
        }
    });
    const QByteArray report = squatter.report();
    QVERIFY2(report == "ready", qPrintable(QStringLiteral("the squatter in %1: %2 (can user nobody reach the folder "
                                                          "for temporary files?)").arg(shared.path(), QString::fromUtf8(report))));
    // The folder closes again, as the user's own, around the squatter's socket.
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 0700) == 0);

    const QString rom = dir_.filePath(QStringLiteral("mine.rom"));
    QVERIFY(writeFile(rom, randomBytes(300)));
    VeclanProcess veclan(kVeclan);
    QVERIFY(veclan.start(programArguments(true, ports) << rom));
    const bool serving = veclan.waitForServers();
    const QString warned = veclan.waitForError(QRegularExpression(QStringLiteral("belongs to another user")), kEventMs);
    QVERIFY2(serving, "the launch handed its image to the squatter instead of running");
    QVERIFY(!warned.isEmpty());
    QVERIFY(!veclan.waitForOutput(kFileChosen, kEventMs).isEmpty());
}

// The running program takes hand-overs from its own user only: a process of another user that
// reaches the point (a folder opened to others by hand) is refused, and hands nothing over.
void TestHandOver::answerGoesOutBeforeASlowLoad()
{
    const QStringList ports = freePorts();
    QCOMPARE(ports.size(), 3);
    veclan::Options options;
    options.portTexts = {ports[0], ports[1], ports[2]};
    HandOver handOver;
    QCOMPARE(handOver.claim(options), HandOver::Outcome::Serving);
    // The point comes with the servers.
    veclan::test::RecordingChannels channels;
    veclan::ControllerThread controller(channels);
    controller.setListenAddress(QHostAddress::LocalHost);
    handOver.follow(controller);
    controller.start(options.portTexts);
    QVERIFY(pointComesUp(HandOver::pointName(options.portTexts)));

    const QString rom = dir_.filePath(QStringLiteral("slow.rom"));
    QVERIFY(writeFile(rom, randomBytes(300)));
    QProcess second;
    second.start(kVeclan, programArguments(true, ports) << rom);
    // A load that holds the event loop (a large archive, an error box) until the launch has
    // ended: the launch must have its answer before the load begins, or it gives up.
    bool ended = false;
    QString path;
    connect(&handOver, &HandOver::received, this, [&](const QString &p) {
        path = p;
        ended = second.waitForFinished(kEventMs);
    });
    QTRY_VERIFY_WITH_TIMEOUT(!path.isEmpty(), kEventMs);
    QVERIFY2(ended, "the launch waits for an answer that the load holds back");
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(second.readAllStandardError()), QString());
    QCOMPARE(path, rom);
}

void TestHandOver::clientOfAnotherUserIsRefused()
{
    if (::geteuid() != 0)
        QSKIP("needs root, to run the client as another user");
    QTemporaryDir reachable;
    QVERIFY(reachable.isValid());
    Environment environment;
    environment.set("XDG_RUNTIME_DIR", reachable.path());
    VeclanProcess veclan(kVeclan);
    const QStringList ports = serveFirst(veclan, true);
    QVERIFY(!ports.isEmpty());
    const QString point = HandOver::pointName({ports[0], ports[1], ports[2]});
    QVERIFY(::chmod(QFile::encodeName(reachable.path()).constData(), 0711) == 0);
    QVERIFY(::chmod(QFile::encodeName(point).constData(), 0777) == 0);
    const QString rom = dir_.filePath(QStringLiteral("theirs.rom"));
    QVERIFY(writeFile(rom, randomBytes(300)));
    QVERIFY(::chmod(QFile::encodeName(rom).constData(), 0644) == 0);

    AsNobody client([&point, &rom](int report) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = unixAddress(point);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            AsNobody::tell(report, "cannot connect: " + QByteArray(std::strerror(errno)));
            return;
        }
        const timeval wait{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const QByteArray line = QFile::encodeName(rom) + '\n';
        (void)!::write(fd, line.constData(), static_cast<std::size_t>(line.size()));
        char answer[16] = {};
        const ssize_t n = ::read(fd, answer, sizeof answer - 1);
        // Closed at once, unread: the end of the stream, or a reset for the line it never read.
        AsNobody::tell(report, n == 0 || (n < 0 && errno == ECONNRESET) ? QByteArray("refused")
                             : n < 0 ? "no answer: " + QByteArray(std::strerror(errno))
                                     : "answered " + QByteArray(answer, n).trimmed());
    });
    const QByteArray report = client.report();
    QVERIFY(::chmod(QFile::encodeName(reachable.path()).constData(), 0700) == 0);
    QVERIFY2(report == "refused", report.constData());

    // What a client of its own user hands over still loads, after nothing of the other's.
    const QString mine = dir_.filePath(QStringLiteral("mine-after.rom"));
    QVERIFY(writeFile(mine, randomBytes(300)));
    QCOMPARE(launch(true, ports, mine, dir_.path()).exitCode, 0);
    QVERIFY(!veclan.waitForOutput(kFileChosen, kEventMs).isEmpty());
    veclan.command(QStringLiteral("quit"));
    QVERIFY(veclan.waitForExit());
    QCOMPARE(statusLines(veclan), QStringList{QStringLiteral("status: Файл выбран")});
}

void TestHandOver::pathArrivesAsItWas_data()
{
    QTest::addColumn<QString>("name");      // of the image, in a folder of its own
    QTest::addColumn<QString>("decoy");     // a file that a path cut short, or read otherwise, would name
    QTest::newRow("a line end") << QStringLiteral("line\nend.rom") << QStringLiteral("line");
    QTest::newRow("percent signs") << QStringLiteral("100%41%0A.rom") << QStringLiteral("100A\n.rom");
    QTest::newRow("a carriage return and a tab") << QStringLiteral("cr\r\ttab.rom") << QStringLiteral("cr");
    QTest::newRow("Cyrillic and blanks") << QStringLiteral(" Игра  2 .rom") << QStringLiteral("Игра  2 .rom");
}

// Whatever bytes a path holds, the running program loads the file it names, not one that a
// part of it names.
void TestHandOver::pathArrivesAsItWas()
{
    QFETCH(QString, name);
    QFETCH(QString, decoy);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString rom = folder.filePath(name);
    const QByteArray image = randomBytes(300);
    QVERIFY(writeFile(rom, image));
    QVERIFY(writeFile(folder.filePath(decoy), randomBytes(300)));
    VeclanProcess running(kVeclan);
    const QStringList ports = serveFirst(running, true);
    QVERIFY(!ports.isEmpty());

    const Launch second = launch(true, ports, rom, folder.path());
    QCOMPARE(second.errors, QString());
    QCOMPARE(second.exitCode, 0);
    QVERIFY(!running.waitForOutput(kFileChosen, kEventMs).isEmpty());
    QCOMPARE(probeLoad(ports, folder.filePath(QStringLiteral("received.out"))), inBlocks(image));
}

void TestHandOver::launchIsToldWhetherItsImageLoaded_data()
{
    QTest::addColumn<bool>("window");       // the running program's front end
    QTest::addColumn<QString>("image");     // what the launch names, in the case's folder
    QTest::addColumn<QString>("reason");    // why it is not loaded; empty: it is

    const QString cancelled = QStringLiteral("Файл НЕ Открыт! - отмена.");
    for (const bool window : {false, true}) {
        const char *end = window ? "window" : "headless";
        QTest::addRow("%s, an image", end) << window << "game.rom" << QString();
        QTest::addRow("%s, a missing file", end) << window << "missing.rom" << cancelled;
        QTest::addRow("%s, a folder", end) << window << "folder" << cancelled;
        QTest::addRow("%s, a file too large", end) << window << "large.rom" << QStringLiteral("Размер файла > 48КБ!");
        QTest::addRow("%s, not an archive", end) << window << "words.zip" << QStringLiteral("Unrecognized archive format");
    }
}

// The launch ends with status 0 only once the running program has loaded its image, and
// otherwise says why not, as the running one was told, with status 1.
void TestHandOver::launchIsToldWhetherItsImageLoaded()
{
    QFETCH(bool, window);
    QFETCH(QString, image);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(writeFile(folder.filePath(QStringLiteral("game.rom")), randomBytes(300)));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder")));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("large.rom")), QByteArray(48896, 'x')));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("words.zip")), "not an archive at all\n"));
    VeclanProcess running(kVeclan);
    const QStringList ports = serveFirst(running, !window);
    QVERIFY(!ports.isEmpty());

    const QString path = folder.filePath(image);
    const Launch second = launch(true, ports, path, folder.path());
    if (reason.isEmpty()) {
        QCOMPARE(second.errors, QString());
        QCOMPARE(second.exitCode, 0);
        return;
    }
    QCOMPARE(second.errors, QStringLiteral("veclan: the veclan serving these ports did not load %1: %2\n").arg(path, reason));
    QCOMPARE(second.exitCode, 1);
}

// Two launches on the same ports at the same moment: one serves, and the other hands its image
// over to it (or says why not, with status 1); never do both try to serve.
void TestHandOver::twoLaunchesAtOnce()
{
    for (int trial = 0; trial < 4; ++trial) {
        const QStringList ports = freePorts();
        QCOMPARE(ports.size(), 3);
        std::array<QString, 2> roms;
        std::array<std::unique_ptr<QProcess>, 2> launches;
        for (std::size_t i = 0; i < 2; ++i) {
            roms[i] = dir_.filePath(QStringLiteral("at-once-%1-%2.rom").arg(trial).arg(i));
            QVERIFY(writeFile(roms[i], randomBytes(300)));
            launches[i] = std::make_unique<QProcess>();
        }
        for (std::size_t i = 0; i < 2; ++i)
            launches[i]->start(kVeclan, programArguments(true, ports) << roms[i]);
        const auto ended = [&] {
            return std::find_if(launches.begin(), launches.end(),
                                [](const auto &p) { return p->state() == QProcess::NotRunning; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended() != launches.end(), kEventMs);
        QProcess &loser = **ended();
        QProcess &winner = *launches[ended() == launches.begin() ? 1 : 0];
        const QString said = QString::fromUtf8(loser.readAllStandardError());
        QVERIFY2(loser.exitCode() == 0 ? said.isEmpty() : loser.exitCode() == 1 && !said.isEmpty(), qPrintable(said));
        // The winner serves all three ports, and has loaded its own image and, if it was
        // handed over, the loser's.
        const int loads = loser.exitCode() == 0 ? 2 : 1;
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += winner.readAllStandardOutput()).count("status: Файл выбран") == loads, kEventMs);
        QCOMPARE(out.count("start Ok"), 3);
        QCOMPARE(winner.state(), QProcess::Running);
        winner.write("quit\n");
        QVERIFY(winner.waitForFinished(kEventMs));
        QCOMPARE(winner.exitCode(), 0);
    }
}

// With no runtime folder and a TMPDIR that names no folder, the launch says so in one line of
// its own and runs without a point, making nothing where it stands.
void TestHandOver::missingTemporaryFolderIsSaidPlainly()
{
    QTemporaryDir here;
    QVERIFY(here.isValid());
    const QString missing = here.filePath(QStringLiteral("gone"));
    Environment environment;
    environment.unset("XDG_RUNTIME_DIR");
    environment.set("TMPDIR", missing);
    const QStringList ports = freePorts();
    QCOMPARE(ports.size(), 3);
    VeclanProcess veclan(kVeclan);
    veclan.setWorkingDirectory(here.path());
    QVERIFY(veclan.start(programArguments(true, ports)));
    QVERIFY(veclan.waitForServers());
    veclan.command(QStringLiteral("quit"));
    QVERIFY(veclan.waitForExit());
    QCOMPARE(veclan.errorLines(),
             QStringList{QStringLiteral("veclan: no hand-over point for these ports: the folder for temporary files, %1, "
                                        "does not exist; running on our own").arg(missing)});
    QCOMPARE(QDir(here.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// A connection that has sent as much as a line may hold, without its end, is dropped at once,
// not after the time it is given to send its line.
void TestHandOver::overLongLineIsDroppedAtOnce()
{
    VeclanProcess veclan(kVeclan);
    const QStringList ports = serveFirst(veclan, true);
    QVERIFY(!ports.isEmpty());
    QLocalSocket client;
    client.connectToServer(HandOver::pointName({ports[0], ports[1], ports[2]}));
    QVERIFY(client.waitForConnected(kEventMs));
    client.write(QByteArray(HandOver::kMaxLine, 'a'));
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QLocalSocket::UnconnectedState, HandOver::kClientMs / 2);
}

// As many connections as the point serves at once are all served; the one past them is not.
void TestHandOver::everyClientUpToTheBoundIsServed()
{
    VeclanProcess veclan(kVeclan);
    const QStringList ports = serveFirst(veclan, true);
    QVERIFY(!ports.isEmpty());
    const QString point = HandOver::pointName({ports[0], ports[1], ports[2]});
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i <= HandOver::kMaxClients; ++i) {
        clients.push_back(std::make_unique<QLocalSocket>());
        clients.back()->connectToServer(point);
        QVERIFY(clients.back()->waitForConnected(kEventMs));
    }
    // The one too many is let go at once; the others wait for their lines meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(clients.back()->state() == QLocalSocket::UnconnectedState, HandOver::kClientMs / 2);
    clients.pop_back();
    for (const auto &client : clients)
        client->write("\n");
    for (const auto &client : clients) {
        QTRY_VERIFY_WITH_TIMEOUT(client->bytesAvailable() >= 3 || client->state() == QLocalSocket::UnconnectedState,
                                 kEventMs);
        QCOMPARE(client->readAll(), QByteArray("ok\n"));
    }
}

QTEST_GUILESS_MAIN(TestHandOver)
#include "tst_handover.moc"
