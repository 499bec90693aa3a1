// The way from the controller's thread to the front end: when the queue's descriptor wakes the
// front end (at once for what the operator must see, now and then for progress, and for the
// progress that waits when a transfer stalls), and that the progress of a stalled transfer
// reaches the front end by itself, the newest, through the controller's thread.

#include "core/controllerthread.h"
#include "core/eventqueue.h"
#include "support/rawclient.h"
#include "support/recordingchannels.h"
#include "support/testfiles.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <array>

#include <poll.h>

using namespace veclan;
using test::RawClient;

namespace {

bool woken(const EventQueue &queue)
{
    pollfd p{queue.descriptor(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

ControllerEvent line(const char *text)
{
    return {.kind = ControllerEvent::Kind::LogLine, .text = QString::fromLatin1(text)};
}

} // namespace

class TestEventQueue : public QObject {
    Q_OBJECT
private slots:
    void wakes();
    void progressWaitingIsReplaced();
    void lastProgressOfAStalledTransferArrives();
};

void TestEventQueue::wakes()
{
    EventQueue queue;
    QVERIFY(!woken(queue));
    // What the operator must see wakes the front end at once.
    QElapsedTimer sinceWake;
    sinceWake.start();
    QVERIFY(queue.push(line("one")));
    QVERIFY(woken(queue));
    QCOMPARE(queue.take().size(), std::size_t(1));
    QVERIFY(!woken(queue));

    // Progress right after a wake waits quietly: the caller is told to wake it later. (A test
    // held up past the quiet time sees it wake at once instead, as it must then.)
    const bool quiet = !queue.pushProgress(0, 3, 4);
    if (sinceWake.elapsed() < EventQueue::kQuietWake.count())
        QVERIFY(quiet);
    QCOMPARE(woken(queue), !quiet);
    // ... but anything the operator must see, coming behind it, wakes the front end at once.
    sinceWake.restart();
    QVERIFY(queue.push(line("two")));
    QVERIFY(woken(queue));
    const auto taken = queue.take();
    QCOMPARE(taken.size(), std::size_t(2));
    QCOMPARE(taken[0].kind, ControllerEvent::Kind::FrameSent);
    QCOMPARE(taken[1].text, QStringLiteral("two"));

    // Quiet progress is brought over by the later wake; a wake with nothing waiting wakes
    // nobody.
    queue.wake();
    QVERIFY(!woken(queue));
    const bool quietAgain = !queue.pushProgress(0, 3, 43);
    if (sinceWake.elapsed() < EventQueue::kQuietWake.count())
        QVERIFY(quietAgain);
    if (quietAgain) {
        QVERIFY(!woken(queue));
        queue.wake();
    }
    QVERIFY(woken(queue));
    QCOMPARE(queue.take().size(), std::size_t(1));

    // Progress long after the last wake wakes at once.
    QTest::qWait(int(EventQueue::kQuietWake.count()) + 10);
    QVERIFY(queue.pushProgress(1, 3, 355));
    QVERIFY(woken(queue));
}

void TestEventQueue::progressWaitingIsReplaced()
{
    EventQueue queue;
    queue.push(line("before"));
    queue.pushProgress(0, 3, 4);
    queue.pushProgress(0, 3, 43);
    queue.pushProgress(0, 3, 82);
    queue.push(line("between"));
    queue.pushProgress(0, 3, 121);
    const auto taken = queue.take();
    // The order holds; of progress in a row only the newest is left.
    QCOMPARE(taken.size(), std::size_t(4));
    QCOMPARE(taken[0].text, QStringLiteral("before"));
    QCOMPARE(taken[1].kind, ControllerEvent::Kind::FrameSent);
    QCOMPARE(taken[1].number, std::uint64_t(82));
    QCOMPARE(taken[2].text, QStringLiteral("between"));
    QCOMPARE(taken[3].number, std::uint64_t(121));
}

// The machine acknowledges two frames at once right after the load, then stops: the progress of
// the second comes within the quiet time of the load's own wake, so nothing wakes the front end
// for it but the controller's flush, which must bring it over by itself.
void TestEventQueue::lastProgressOfAStalledTransferArrives()
{
    QTemporaryDir dir;
    const QString rom = dir.filePath(QStringLiteral("image.rom"));
    QVERIFY(test::writeFile(rom, test::randomBytes(700)));
    test::RecordingChannels channels;
    ControllerThread controller(channels);
    controller.setListenAddress(QHostAddress::LocalHost);
    controller.start({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")});
    controller.settle();
    std::array<RawClient, 3> machine;
    for (int i = 0; i < 3; ++i)
        QVERIFY(machine[std::size_t(i)].connectTo(static_cast<quint16>(controller.servedPort(i))));
    QTRY_VERIFY(channels.indicators[0] && channels.indicators[1] && channels.indicators[2]);

    QSignalSpy frames(&controller, &ControllerThread::frameSent);
    QSignalSpy loaded(&controller, &ControllerThread::imageLoaded);
    controller.load(rom);
    QVERIFY(loaded.wait(5000));
    QVERIFY(machine[0].send(QByteArray(4 + 39, '\0')));
    // The header frame at the 4th acknowledgement, data frame 0 at the 43rd.
    QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty() && frames.last().at(2).toULongLong() == 43, 5000);
    QCOMPARE(frames.last().at(0).toInt(), 0);
    QCOMPARE(frames.last().at(1).toInt(), 3);
}

QTEST_GUILESS_MAIN(TestEventQueue)
#include "tst_eventqueue.moc"
