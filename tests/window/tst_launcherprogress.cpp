// The transfer's progress as a dock or task bar reads it: launcher-entry signals on a session
// bus of the test's own, caught by a listener there, from a transfer driven frame by frame on a
// clock the test moves.

#include "window/desktopbus.h"
#include "window/launcherprogress.h"
#include "desktoplisteners.h"
#include "privatebus.h"
#include "support/drivenclock.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace veclan;
using veclan::test::DrivenClock;
using veclan::test::BusEnvironment;
using veclan::test::PrintedMessages;
using veclan::test::PrivateBus;
using veclan::test::Update;
using veclan::test::UpdateListener;
using veclan::test::kEntryInterface;

namespace {

// A dock on a bus of the test's own, listening, and the program's connection to it with the
// clock its waits run on.
struct Dock {
    PrivateBus bus;
    UpdateListener listener{bus};
    const QDBusConnection program = bus.connect(QStringLiteral("program"));
    DrivenClock clock;

    bool ready() const { return listener.subscribed() && program.isConnected(); }

    // Once a mark sent after them on the program's own connection has come, so has everything
    // the program sent before it: the bus keeps the order of one sender. The mark is taken out
    // again.
    bool allSentHasCome()
    {
        QDBusMessage mark = QDBusMessage::createSignal(QStringLiteral("/mark"), kEntryInterface, QStringLiteral("Update"));
        mark << QStringLiteral("mark") << QVariantMap{};
        if (!QDBusConnection(program).send(mark))
            return false;
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (!listener.updates.isEmpty() && listener.updates.last().uri == QLatin1String("mark")) {
                listener.updates.removeLast();
                return true;
            }
        }
        return false;
    }
};

} // namespace

class TestLauncherProgress : public QObject {
    Q_OBJECT
private slots:
    void findsTheSessionBus_data();
    void findsTheSessionBus();
    void transferRisesToTheEndAndClears();
    void lastFrameOfABurstGoesOut();
    void endWithoutFramesSendsNothing();
    void destructionClears();
    void newTransferKeepsItsEntry();
    void silentWithoutABus_data();
    void silentWithoutABus();
};

void TestLauncherProgress::findsTheSessionBus_data()
{
    QTest::addColumn<bool>("byAddress");
    QTest::newRow("the address in the environment") << true;
    QTest::newRow("the user's bus in the runtime folder, no address") << false;
}

void TestLauncherProgress::findsTheSessionBus()
{
    QFETCH(bool, byAddress);
    PrivateBus bus;
    QVERIFY(!bus.address().isEmpty());
    UpdateListener listener(bus);
    QVERIFY(listener.subscribed());
    QTemporaryDir noRuntime;
    const BusEnvironment environment(byAddress ? std::optional(bus.address()) : std::nullopt,
                                     byAddress ? noRuntime.path() : bus.socketDir());

    LauncherProgress progress;
    progress.frameSent(0, 4);
    QTRY_COMPARE(listener.updates.size(), 1);
    const Update &first = listener.updates.front();
    QCOMPARE(first.uri, QStringLiteral("application://io.github.veclan.Veclan.desktop"));
    QCOMPARE(first.path, QString::fromLatin1(LauncherProgress::kObjectPath));
    QCOMPARE(first.progress(), 0.0);
    QCOMPARE(first.count(), 4);
    QVERIFY(first.progressVisible());
    QVERIFY(first.countVisible());
    // The types that the docks read: a double, booleans and a 64-bit count.
    QCOMPARE(first.properties.value(QStringLiteral("progress")).metaType(), QMetaType::fromType<double>());
    QCOMPARE(first.properties.value(QStringLiteral("progress-visible")).metaType(), QMetaType::fromType<bool>());
    QCOMPARE(first.properties.value(QStringLiteral("count")).metaType(), QMetaType::fromType<qlonglong>());
    QCOMPARE(first.properties.value(QStringLiteral("count-visible")).metaType(), QMetaType::fromType<bool>());
}

void TestLauncherProgress::transferRisesToTheEndAndClears()
{
    Dock dock;
    QVERIFY(dock.ready());
    LauncherProgress progress(dock.program, dock.clock);

    // A block's nine frames every 20 ms, faster than the updates go out.
    constexpr int kBlocks = 24;
    for (int block = 0; block < kBlocks; ++block) {
        dock.clock.advance(20);
        for (int frame = 0; frame < 9; ++frame)
            progress.frameSent(block, kBlocks);
    }
    dock.clock.advance(20);
    const qint64 sending = dock.clock.nowMs();
    progress.finished();
    progress.finished();   // the end test repeats on later acknowledgements
    dock.clock.advance(LauncherProgress::kHoldAtEndMs);
    QTRY_VERIFY_WITH_TIMEOUT(!dock.listener.updates.isEmpty() && dock.listener.updates.last().cleared(), 20000);

    const QList<Update> &u = dock.listener.updates;
    QVERIFY2(u.size() >= 4, "the first block, at least one more on the way, the end and the clearing");
    const Update &end = u[u.size() - 2];
    QCOMPARE(end.progress(), 1.0);
    QVERIFY(end.progressVisible());
    QCOMPARE(end.count(), 0);
    QVERIFY(!end.countVisible());
    QCOMPARE(u.front().progress(), 0.0);
    QCOMPARE(u.front().count(), kBlocks);
    for (qsizetype i = 0; i + 1 < u.size() - 1; ++i) {
        QVERIFY2(u[i + 1].progress() > u[i].progress(), qPrintable(QStringLiteral("update %1").arg(i + 1)));
        QVERIFY(u[i].progressVisible());
    }
    // On the way the count is the blocks still to go, of which the progress is the rest.
    for (qsizetype i = 0; i < u.size() - 2; ++i)
        QCOMPARE(u[i].progress(), double(kBlocks - u[i].count()) / kBlocks);
    // At most one update each tenth of a second while the frames go out, besides the end and
    // the clearing.
    QVERIFY2(u.size() - 2 <= sending / LauncherProgress::kMinIntervalMs + 1,
             qPrintable(QStringLiteral("%1 updates in %2 ms").arg(u.size() - 2).arg(sending)));
    // Nothing more after the clearing, the repeated end among it. An update held back would
    // come within the interval between updates; that none comes is the thing shown.
    const qsizetype seen = u.size();
    dock.clock.advance(LauncherProgress::kMinIntervalMs * 2);
    QVERIFY(dock.allSentHasCome());
    QCOMPARE(dock.listener.updates.size(), seen);
}

void TestLauncherProgress::lastFrameOfABurstGoesOut()
{
    Dock dock;
    QVERIFY(dock.ready());
    LauncherProgress progress(dock.program, dock.clock);

    // A burst faster than the updates: the first goes out at once, the last one after it.
    for (int block = 0; block < 5; ++block)
        progress.frameSent(block, 6);
    QVERIFY(dock.allSentHasCome());
    QCOMPARE(dock.listener.updates.size(), 1);
    dock.clock.advance(LauncherProgress::kMinIntervalMs);
    QTRY_COMPARE(dock.listener.updates.size(), 2);
    QCOMPARE(dock.listener.updates[0].count(), 6);
    QCOMPARE(dock.listener.updates[1].count(), 2);
    QCOMPARE(dock.listener.updates[1].progress(), 4.0 / 6);
    // The same block again shows nothing new: no update within the interval between updates,
    // which is the thing shown.
    progress.frameSent(4, 6);
    dock.clock.advance(LauncherProgress::kMinIntervalMs * 2);
    QVERIFY(dock.allSentHasCome());
    QCOMPARE(dock.listener.updates.size(), 2);
}

void TestLauncherProgress::endWithoutFramesSendsNothing()
{
    Dock dock;
    QVERIFY(dock.ready());
    {
        LauncherProgress progress(dock.program);
        progress.finished();
        progress.clear();
    }
    // A signal of the test's own, sent after, marks how far the bus got.
    QDBusConnection marker = dock.bus.connect(QStringLiteral("marker"));
    QDBusMessage mark = QDBusMessage::createSignal(QStringLiteral("/marker"), kEntryInterface, QStringLiteral("Update"));
    mark << QStringLiteral("marker") << QVariantMap{};
    QVERIFY(marker.send(mark));
    QTRY_COMPARE(dock.listener.updates.size(), 1);
    QCOMPARE(dock.listener.updates.front().uri, QStringLiteral("marker"));
}

void TestLauncherProgress::destructionClears()
{
    Dock dock;
    QVERIFY(dock.ready());
    {
        LauncherProgress progress(dock.program);
        progress.frameSent(3, 10);
    }
    QTRY_COMPARE(dock.listener.updates.size(), 2);
    QCOMPARE(dock.listener.updates[0].count(), 7);
    QVERIFY(dock.listener.updates[1].cleared());
}

// The end's full bar is cleared a second later, unless a new transfer has begun meanwhile (a
// load with --repeat, at once): that one keeps its entry to its own end.
void TestLauncherProgress::newTransferKeepsItsEntry()
{
    Dock dock;
    QVERIFY(dock.ready());
    LauncherProgress progress(dock.program, dock.clock);
    progress.frameSent(0, 2);
    progress.frameSent(1, 2);
    progress.finished();
    progress.frameSent(0, 3);
    dock.clock.advance(LauncherProgress::kMinIntervalMs);
    QTRY_VERIFY(!dock.listener.updates.isEmpty() && dock.listener.updates.last().count() == 3);
    // Past the moment the end's hold would have cleared the entry: that nothing comes is the
    // thing shown.
    dock.clock.advance(LauncherProgress::kHoldAtEndMs + 300);
    QVERIFY(dock.allSentHasCome());
    QVERIFY2(!dock.listener.updates.last().cleared(), "the entry was cleared in the middle of a transfer");
    QCOMPARE(dock.listener.updates.last().count(), 3);
}

void TestLauncherProgress::silentWithoutABus_data()
{
    QTest::addColumn<bool>("withAddress");
    QTest::newRow("an address where no bus listens") << true;
    QTest::newRow("no address and no bus in the runtime folder") << false;
}

void TestLauncherProgress::silentWithoutABus()
{
    QFETCH(bool, withAddress);
    QTemporaryDir runtime;
    const BusEnvironment environment(
        withAddress ? std::optional(QStringLiteral("unix:path=") + runtime.filePath(QStringLiteral("no-bus")))
                    : std::nullopt,
        runtime.path());
    PrintedMessages messages;
    {
        DrivenClock clock;
        LauncherProgress progress(desktopSessionBus(), clock);
        // The times let the update held back and the end's hold run out, each of which would
        // reach for the bus: the timers running is the thing shown.
        for (int block = 0; block < 3; ++block)
            progress.frameSent(block, 3);
        clock.advance(LauncherProgress::kMinIntervalMs * 2);
        progress.finished();
        clock.advance(LauncherProgress::kHoldAtEndMs + 100);
        progress.frameSent(0, 3);
    }
    QCOMPARE(messages.printed(), QStringList());
}

QTEST_MAIN(TestLauncherProgress)
#include "tst_launcherprogress.moc"
