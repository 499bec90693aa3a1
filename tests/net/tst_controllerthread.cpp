// The controller's thread ended or disturbed in the middle of a load: a stop, the close of the
// program, and a thousand connects of strangers. Nothing hangs, nothing is lost on the way to
// the front end, and under ThreadSanitizer nothing is shared unordered.

#include "net/controllerthread.h"
#include "support/rawclient.h"
#include "support/recordingchannels.h"
#include "support/testfiles.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace veclan;

namespace {

enum class Disturbance { Stop, Close, Connects };

} // namespace

class TestControllerThread : public QObject {
    Q_OBJECT
private slots:
    void disturbedDuringALoad_data();
    void disturbedDuringALoad();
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

QTEST_GUILESS_MAIN(TestControllerThread)
#include "tst_controllerthread.moc"
