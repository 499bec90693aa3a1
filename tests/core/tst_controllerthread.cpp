// The controller's thread ended or disturbed in the middle of a load: a stop, the close of the
// program, and a thousand connects of strangers. Nothing hangs, nothing is lost on the way to
// the front end, and under ThreadSanitizer nothing is shared unordered. Also: the front end's
// events keep coming by themselves after a modal box inside a delivery, threads closed while
// commands are on their way, and a command that goes before the sockets of the same wait.

#include "core/controllerthread.h"
#include "support/controllerthreadtestaccess.h"
#include "support/rawclient.h"
#include "support/recordingchannels.h"
#include "support/socketwaits.h"
#include "support/testfiles.h"

#include <QEventLoop>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace veclan;
using test::RawClient;

namespace {

enum class Disturbance { Stop, Close, Connects };

// A door one thread opens and others wait at, for at most ten seconds.
class Gate {
public:
    void open()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        condition_.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(mutex_);
        return condition_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool open_ = false;
};

const std::array<QString, 3> kAnyPorts{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};

QStringList linesWith(const QStringList &lines, const char *part)
{
    return lines.filter(QLatin1String(part));
}

} // namespace

class TestControllerThread : public QObject {
    Q_OBJECT
private slots:
    void disturbedDuringALoad_data();
    void disturbedDuringALoad();
    void eventsComeByThemselvesAfterAModalBox_data();
    void eventsComeByThemselvesAfterAModalBox();
    void closedWhileCommandsAreOnTheirWay();
    void commandGoesBeforeTheSocketsOfItsWait_data();
    void commandGoesBeforeTheSocketsOfItsWait();
};

void TestControllerThread::disturbedDuringALoad_data()
{
    QTest::addColumn<int>("disturbance");
    QTest::addColumn<int>("probeStatus");   // 3: the controller went away; -1: any
    QTest::newRow("a stop") << int(Disturbance::Stop) << 3;
    QTest::newRow("the close") << int(Disturbance::Close) << 3;
    // Each connect that completes the mask initialises the link again, as it must, so the
    // machine's load breaks; every line of it reaches the front end.
    QTest::newRow("a thousand connects") << int(Disturbance::Connects) << -1;
}

void TestControllerThread::disturbedDuringALoad()
{
    QFETCH(int, disturbance);
    QFETCH(int, probeStatus);
    QTemporaryDir dir;
    const QString rom = dir.filePath(QStringLiteral("largest.rom"));
    QVERIFY(test::writeFile(rom, test::randomBytes(48895)));

    test::RecordingChannels channels;
    auto controller = std::make_unique<ControllerThread>(channels);
    controller->setListenAddress(QHostAddress::LocalHost);
    controller->start({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")});
    controller->settle();
    const std::array<int, 3> ports{controller->servedPort(0), controller->servedPort(1), controller->servedPort(2)};

    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    // The machine goes slowly, one answer at a time, so that the load is still under way.
    probe.start(QStringLiteral(VECLAN_PROBE_BINARY),
                {QStringLiteral("--ports"), QStringLiteral("%1,%2,%3").arg(ports[0]).arg(ports[1]).arg(ports[2]),
                 QStringLiteral("--one-by-one"), QStringLiteral("--answer-limit"), QStringLiteral("0"),
                 QStringLiteral("--timeout"), QStringLiteral("5")});
    QVERIFY(probe.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(channels.indicators[0] && channels.indicators[1] && channels.indicators[2], 10000);
    QSignalSpy frames(controller.get(), &ControllerThread::frameSent);
    controller->load(rom);
    QVERIFY(frames.wait(10000));

    switch (static_cast<Disturbance>(disturbance)) {
    case Disturbance::Stop:
        controller->stop();
        controller->settle();
        QCOMPARE(channels.logTexts().filter(QStringLiteral(" Stop: ")).size(), 3);
        break;
    case Disturbance::Close:
        controller.reset();
        break;
    case Disturbance::Connects:
        for (int i = 0; i < 1000; ++i) {
            test::RawClient stranger;
            QVERIFY(stranger.connectTo(static_cast<quint16>(ports[static_cast<std::size_t>(i % 3)])));
            if (i % 100 == 99)
                QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(channels.logTexts().filter(QStringLiteral("] connected: ")).size(), 3 + 1000, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(channels.logTexts().filter(QStringLiteral("] disconnected: ")).size() >= 1000, 30000);
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(probe.state() == QProcess::NotRunning, 60000);
    const QString report = QString::fromUtf8(probe.readAll());
    if (probeStatus >= 0)
        QVERIFY2(probe.exitCode() == probeStatus, qPrintable(report));
    if (controller)
        controller->settle();
}

void TestControllerThread::eventsComeByThemselvesAfterAModalBox_data()
{
    QTest::addColumn<bool>("fromError");   // the box of an error, or a slot of a signal
    QTest::newRow("a slot of serversSettled") << false;
    QTest::newRow("the box of an error") << true;
}

void TestControllerThread::eventsComeByThemselvesAfterAModalBox()
{
    QFETCH(bool, fromError);
    test::RecordingChannels channels;
    ControllerThread controller(channels);
    QSignalSpy refused(&controller, &ControllerThread::imageRefused);
    bool boxShown = false;
    // A modal box, shown inside a delivery: while it is up the controller tells something more
    // (a cancelled load), and the box's own event loop runs for a moment with it on its way.
    const auto modalBox = [&] {
        if (std::exchange(boxShown, true))
            return;
        controller.load(std::nullopt);
        ControllerThreadTestAccess::inspect(controller, [](Controller &) {});
        QEventLoop box;
        QTimer::singleShot(20, &box, &QEventLoop::quit);
        box.exec();
    };
    if (fromError)
        channels.onError = [&](const QString &) { modalBox(); };
    else
        connect(&controller, &ControllerThread::serversSettled, this, modalBox);
    controller.setListenAddress(QHostAddress::LocalHost);
    // A port text that is no number ends the start with an error, after P5 and P6 opened.
    controller.start({QStringLiteral("0"), QStringLiteral("0"), fromError ? QStringLiteral("x") : QStringLiteral("0")});
    // Everything comes through the event loop alone, from here on: the start, the box, and
    // after the box what came while it was up.
    QTRY_VERIFY_WITH_TIMEOUT(boxShown && refused.size() == 1, 5000);
    QCOMPARE(channels.errors.size(), fromError ? 1 : 0);
    QVERIFY(controller.serving(0));

    RawClient client;
    QVERIFY(client.connectTo(static_cast<quint16>(controller.servedPort(0))));
    QTRY_COMPARE_WITH_TIMEOUT(linesWith(channels.logTexts(), "] connected: ").size(), 1, 3000);
    client.close();
    QTRY_COMPARE_WITH_TIMEOUT(linesWith(channels.logTexts(), "] disconnected: ").size(), 1, 3000);
}

void TestControllerThread::closedWhileCommandsAreOnTheirWay()
{
    // Each thread ends while the commands given just before are still being carried out: the
    // wake of the last command must never reach a loop that has already ended.
    test::RecordingChannels channels;
    for (int round = 0; round < 100; ++round) {
        auto controller = std::make_unique<ControllerThread>(channels);
        for (int i = 0; i < 50; ++i)
            controller->setListenAddress(QHostAddress::LocalHost);
        if (round % 2 == 1)
            controller->start(kAnyPorts);
        controller.reset();
    }
    QVERIFY(channels.errors.isEmpty());
}

void TestControllerThread::commandGoesBeforeTheSocketsOfItsWait_data()
{
    QTest::addColumn<bool>("leave");   // the client that is waiting leaves, or a new one connects
    QTest::newRow("a client connects") << false;
    QTest::newRow("a client leaves") << true;
}

void TestControllerThread::commandGoesBeforeTheSocketsOfItsWait()
{
    QFETCH(bool, leave);
    test::RecordingChannels channels;
    ControllerThread controller(channels);
    controller.setListenAddress(QHostAddress::LocalHost);
    controller.start(kAnyPorts);
    controller.settle();
    const auto port = static_cast<quint16>(controller.servedPort(0));
    QVERIFY(port > 0);
    RawClient client;
    if (leave) {
        QVERIFY(client.connectTo(port));
        QTRY_COMPARE_WITH_TIMEOUT((controller.deliverEvents(), linesWith(channels.logTexts(), "] connected: ").size()),
                                  1, 5000);
    }
    const qsizetype before = channels.log.size();

    // The controller's thread is held inside a command; meanwhile the client's socket has
    // something to report and then a stop is given. Its next wait reports both.
    Gate entered, release;
    std::thread holder([&] {
        ControllerThreadTestAccess::inspect(controller, [&](Controller &) {
            entered.open();
            release.wait();
        });
    });
    bool ready = entered.wait();
    if (ready && leave) {
        const int serverSide = test::socketOn(port, client.localPort());
        client.close();
        ready = test::waitForInput(serverSide);
    } else if (ready) {
        ready = client.connectTo(port) && test::waitForInput(test::socketOn(port));
    }
    controller.stop();
    release.open();
    holder.join();
    QVERIFY(ready);
    controller.settle();

    // The stop was given first: it closed the servers before the socket's event was looked at.
    const QStringList lines = channels.logTexts().mid(before);
    QCOMPARE(linesWith(lines, " Stop: ").size(), 3);
    QCOMPARE(lines, linesWith(lines, " Stop: "));
}

QTEST_GUILESS_MAIN(TestControllerThread)
#include "tst_controllerthread.moc"
