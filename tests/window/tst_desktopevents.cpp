// What the window tells the desktop, on a session bus of the test's own with a notification
// server and a dock listening there: a transfer cut short (the machine killed in the middle), a
// transfer that ends as the program ends (--once), and a transfer's end while the window is, or
// is not, the active one. The built program as the window, the probe as the machine.

#include "desktoplisteners.h"
#include "privatebus.h"
#include "core/controllerthread.h"
#include "support/freeports.h"
#include "support/testfiles.h"
#include "startedwindow.h"
#include "window/lvsmain.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace veclan;
using veclan::test::FakeNotifications;
using veclan::test::PrivateBus;
using veclan::test::UpdateListener;

namespace {

const QString kVeclan = QStringLiteral(VECLAN_BINARY);
const QString kProbe = QStringLiteral(VECLAN_PROBE_BINARY);
// Bounds, not expectations.
constexpr int kEventMs = 20000;

// The window off screen, on the test's bus and in a runtime folder of the test's own.
QProcessEnvironment windowEnvironment(const PrivateBus &bus, const QTemporaryDir &runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    return env;
}

bool ended(QProcess &process, int ms = kEventMs)
{
    if (QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, ms))
        return true;
    process.kill();
    process.waitForFinished(5000);
    return false;
}

} // namespace

class TestDesktopEvents : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killedMachineIsTold();
    void entryClearedAsTheProgramEnds();
    void endTellsOnlyAnOperatorLookingElsewhere();

private:
    QTemporaryDir dir_;
    QTemporaryDir runtime_;
};

void TestDesktopEvents::initTestCase()
{
    QVERIFY(dir_.isValid() && runtime_.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
}

// The emulator killed in the middle of a load: the dock's entry goes, one notification says
// where the transfer stopped, and standard error says the same.
void TestDesktopEvents::killedMachineIsTold()
{
    PrivateBus bus;
    FakeNotifications server(bus);
    QVERIFY(server.serving());
    UpdateListener dock(bus);
    QVERIFY(dock.subscribed());
    const QString rom = dir_.filePath(QStringLiteral("long.rom"));
    QVERIFY(test::writeFile(rom, test::randomBytes(3000)));
    const QString ports = test::freePorts().join(u',');

    QProcess probe;   // a slow machine: the load would take minutes
    probe.start(kProbe, {QStringLiteral("--ports"), ports, QStringLiteral("--timeout"), QStringLiteral("20"),
                         QStringLiteral("--answer-limit"), QStringLiteral("0"), QStringLiteral("--ack-delay"),
                         QStringLiteral("5")});
    QVERIFY(probe.waitForStarted());
    QProcess veclan;
    veclan.setProcessEnvironment(windowEnvironment(bus, runtime_));
    veclan.start(kVeclan, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--ports"), ports, rom});
    QVERIFY(veclan.waitForStarted());

    // The second block under way, then the machine is gone at once, as a killed emulator is.
    QVERIFY(QTest::qWaitFor([&] { return !dock.updates.isEmpty() && dock.updates.last().count() == 11; }, kEventMs));
    probe.kill();
    probe.waitForFinished(5000);
    QVERIFY(QTest::qWaitFor([&] { return server.calls.size() == 1 && dock.updates.last().cleared(); }, kEventMs));
    QCOMPARE(server.calls.front().summary, QStringLiteral("Передача прервана"));
    QVERIFY2(server.calls.front().body.startsWith(QStringLiteral("long.rom\nОстановлена на блоке 2 из 12: отключился P")),
             qPrintable(server.calls.front().body));

    ::kill(static_cast<pid_t>(veclan.processId()), SIGTERM);
    QVERIFY(ended(veclan));
    QCOMPARE(veclan.exitCode(), 0);
    const QStringList errors = QString::fromUtf8(veclan.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(QStringLiteral("veclan: the transfer of long.rom stopped at block 2 of 12: P")),
             qPrintable(errors.first()));
    // Nothing more: the one notification, and no entry shown again.
    QCOMPARE(server.calls.size(), 1);
    QVERIFY(dock.updates.last().cleared());
}

// --once ends the program right after the transfer: the entry's clearing leaves with it, or
// the dock would show the bar of a program that is gone.
void TestDesktopEvents::entryClearedAsTheProgramEnds()
{
    PrivateBus bus;
    UpdateListener dock(bus);
    QVERIFY(dock.subscribed());
    const QString rom = dir_.filePath(QStringLiteral("once.rom"));
    QVERIFY(test::writeFile(rom, test::randomBytes(300)));
    const QString ports = test::freePorts().join(u',');

    QProcess probe;
    probe.start(kProbe, {QStringLiteral("--ports"), ports, QStringLiteral("--timeout"), QStringLiteral("20"),
                         QStringLiteral("--answer-limit"), QStringLiteral("0")});
    QVERIFY(probe.waitForStarted());
    QProcess veclan;
    veclan.setProcessEnvironment(windowEnvironment(bus, runtime_));
    veclan.start(kVeclan, {QStringLiteral("--once"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("--ports"), ports, rom});
    QVERIFY(ended(veclan));
    QCOMPARE(veclan.exitCode(), 0);
    QVERIFY(ended(probe));
    QCOMPARE(probe.exitCode(), 0);

    // A signal of the test's own, sent after the program has gone, marks how far the bus got.
    QDBusConnection marker = bus.connect(QStringLiteral("marker"));
    QDBusMessage mark = QDBusMessage::createSignal(QStringLiteral("/marker"), veclan::test::kEntryInterface,
                                                   QStringLiteral("Update"));
    mark << QStringLiteral("marker") << QVariantMap{};
    QVERIFY(marker.send(mark));
    QTRY_VERIFY(!dock.updates.isEmpty() && dock.updates.last().uri == QStringLiteral("marker"));
    QVERIFY2(dock.updates.size() >= 3, "the progress, the end and the clearing");
    QVERIFY2(dock.updates[dock.updates.size() - 2].cleared(), "the entry stays after the program has gone");
}

// The window's own rule, on its own controller: no notification while the operator looks at the
// window, one when the window is in the background.
void TestDesktopEvents::endTellsOnlyAnOperatorLookingElsewhere()
{
    PrivateBus bus;
    FakeNotifications server(bus);
    QVERIFY(server.serving());
    const test::BusEnvironment environment(bus.address(), runtime_.path());
    Options options;
    options.portTexts = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};
    test::StartedWindow form(options);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    const auto transfer = [&form](int blocks) {
        for (int block = 0; block < blocks; ++block)
            emit form.controller().frameSent(block, blocks, 0);
        emit form.controller().transferFinished();
    };
    transfer(3);
    QApplication::setActiveWindow(nullptr);
    QVERIFY(QApplication::activeWindow() == nullptr);
    // The second end is the only one told, and any of the first would have come before it.
    transfer(5);
    QTRY_COMPARE(server.calls.size(), 1);
    QCOMPARE(server.calls.front().body, QStringLiteral("блоков: 5"));
}

QTEST_MAIN(TestDesktopEvents)
#include "tst_desktopevents.moc"
