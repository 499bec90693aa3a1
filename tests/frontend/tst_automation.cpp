// What both front ends do by themselves, on the real controller with its servers on 127.0.0.1:
// paths loaded as if chosen in the dialog, a rebuilt image loaded again (--watch), the image
// opened again after each finished transfer (--repeat), the end of the program after the first
// finished transfer (--once), and the reason of a server that does not open.

#include "engine/messages.h"
#include "frontend/automation.h"
#include "core/controller.h"
#include "core/controllerthread.h"
#include "support/controllerthreadtestaccess.h"
#include "support/controllertestaccess.h"
#include "support/rawclient.h"
#include "support/recordingchannels.h"
#include "support/testfiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <array>

using namespace veclan;
using test::RawClient;

namespace {

const QString kChosen = QString::fromUtf8(msg::kFileChosen);
const QString kNotOpened = QString::fromUtf8(msg::kFileNotOpened);
const QString kTooLarge = QString::fromUtf8(msg::kFileTooLarge);
const QString kSent = QString::fromUtf8(msg::kFileSent);

// Knows whether the event that set "Файл отправлен." is still being told: a call queued at that
// moment runs once the event loop has it back.
class FinishNotingChannels : public test::RecordingChannels {
public:
    void setStatusText(const QString &text) override
    {
        RecordingChannels::setStatusText(text);
        if (text != kSent)
            return;
        insideFinishingHandler = true;
        QMetaObject::invokeMethod(qApp, [this] { insideFinishingHandler = false; }, Qt::QueuedConnection);
    }

    bool insideFinishingHandler = false;
};

struct Rig {
    explicit Rig(Options o = Options()) : options(std::move(o))
    {
        channels.editTexts = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};
        controller.setListenAddress(QHostAddress::LocalHost);
    }

    std::uint8_t readyMask()
    {
        std::uint8_t mask = 0;
        ControllerThreadTestAccess::inspect(controller, [&](Controller &c) { mask = ControllerTestAccess::state(c).ReadyMask; });
        return mask;
    }

    // A click of "Open File" that the operator cancels, as the window makes it: the dialog shows
    // the remembered name.
    void cancelledDialog()
    {
        shownNames << controller.rememberedName();
        controller.load(std::nullopt);
    }

    QString write(const QString &name, int size)
    {
        const QString path = dir.filePath(name);
        return test::writeFile(path, test::randomBytes(size)) ? path : QString();
    }

    // A client on each port, then the image: true once P5 has had the link initialisation.
    bool link(std::array<RawClient, 3> &clients, const QString &image)
    {
        controller.start(channels.editTexts);
        controller.settle();
        for (int i = 0; i < 3; ++i)
            if (!clients[static_cast<std::size_t>(i)].connectTo(static_cast<quint16>(controller.servedPort(i))))
                return false;
        if (!QTest::qWaitFor([&] { return readyMask() == (kReadyP5 | kReadyP6 | kReadyP7); }, 5000))
            return false;
        automation.load(image);
        return QTest::qWaitFor([&] { return clients[0].poll().size() == 9; }, 5000);
    }

    QTemporaryDir dir;
    Options options;
    FinishNotingChannels channels;
    ControllerThread controller{channels};
    QStringList shownNames;   // what each dialog showed in its name box
    int quits = 0;
    bool quitInsideHandler = false;
    QString statusAtQuit;
    Automation automation{controller, options, [this] {
        ++quits;
        quitInsideHandler = channels.insideFinishingHandler;
        statusAtQuit = channels.statusTexts.value(channels.statusTexts.size() - 1);
    }};
};

Options withFlags(bool watch, bool once, bool repeat = false)
{
    Options options;
    options.watch = watch;
    options.once = once;
    options.repeat = repeat;
    return options;
}

// The acknowledgements of a whole transfer of one block: three for the handshake, 39 for each
// of its nine frames, one for the end.
constexpr int kOneBlockAcks = 3 + 9 * 39 + 1;

} // namespace

class TestAutomation : public QObject {
    Q_OBJECT
private slots:
    void pathsLoadAsIfChosen_data();
    void pathsLoadAsIfChosen();
    void imageOfTheCommandLine();
    void onceEndsAfterTheFinishingHandler_data();
    void onceEndsAfterTheFinishingHandler();
    void onceEndsOnlyOnce();
    void onceStatusFromTheImageItWasStartedFor_data();
    void onceStatusFromTheImageItWasStartedFor();
    void watchLoadsTheLastImageAgain_data();
    void watchLoadsTheLastImageAgain();
    void watchWaitsForAMissingImage_data();
    void watchWaitsForAMissingImage();
    void repeatOpensTheImageAgain_data();
    void repeatOpensTheImageAgain();
    void serverThatDoesNotOpenIsTold_data();
    void serverThatDoesNotOpenIsTold();
};

void TestAutomation::pathsLoadAsIfChosen_data()
{
    // Steps: "path:x" loads the file x of the test's folder as if chosen ("missing.rom" does not
    // exist, "big.rom" is too large); "path:" is a load as if the dialog was cancelled;
    // "dialog" a click of "Open File" that the operator cancels.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QStringList>("shown");   // what the dialogs showed, in the test's folder
    QTest::addColumn<QString>("name");        // remembered at the end, in the test's folder

    QTest::newRow("a load that took the file empties the name")
        << QStringList{"path:a.rom", "dialog"} << QStringList{kChosen, kNotOpened} << QStringList{""} << "";
    QTest::newRow("a path that names nothing is shown by the next dialog")
        << QStringList{"path:missing.rom", "dialog"} << QStringList{kNotOpened, kNotOpened}
        << QStringList{"missing.rom"} << "missing.rom";
    QTest::newRow("a load as if cancelled keeps the name")
        << QStringList{"path:missing.rom", "path:", "dialog"} << QStringList{kNotOpened, kNotOpened, kNotOpened}
        << QStringList{"missing.rom"} << "missing.rom";
    QTest::newRow("a refused file empties the name")
        << QStringList{"path:missing.rom", "path:big.rom", "dialog"} << QStringList{kNotOpened, kTooLarge, kNotOpened}
        << QStringList{""} << "";
    QTest::newRow("a path after a cancelled dialog")
        << QStringList{"dialog", "path:missing.rom", "dialog", "path:a.rom", "dialog"}
        << QStringList{kNotOpened, kNotOpened, kNotOpened, kChosen, kNotOpened}
        << QStringList{"", "missing.rom", ""} << "";
}

void TestAutomation::pathsLoadAsIfChosen()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, shown);
    QFETCH(QString, name);

    Rig rig;
    QVERIFY(!rig.write(QStringLiteral("a.rom"), 300).isEmpty());
    QVERIFY(!rig.write(QStringLiteral("big.rom"), 48896).isEmpty());
    const auto inFolder = [&](const QString &file) { return file.isEmpty() ? file : rig.dir.filePath(file); };
    for (const QString &step : steps) {
        if (step == QLatin1String("dialog"))
            rig.cancelledDialog();
        else if (step == QLatin1String("path:"))
            rig.automation.load(std::nullopt);
        else
            rig.automation.load(inFolder(step.mid(5)));
        rig.controller.settle();
    }
    QCOMPARE(rig.channels.statusTexts, statuses);
    QStringList shownInFolder;
    for (const QString &file : shown)
        shownInFolder << inFolder(file);
    QCOMPARE(rig.shownNames, shownInFolder);
    QCOMPARE(rig.controller.rememberedName(), inFolder(name));
    QVERIFY(rig.channels.errors.isEmpty());
}

void TestAutomation::imageOfTheCommandLine()
{
    QTemporaryDir dir;
    Options options;
    options.rom = dir.filePath(QStringLiteral("start.rom"));
    QVERIFY(test::writeFile(options.rom, test::randomBytes(257)));
    Rig rig(options);
    QVERIFY(rig.channels.statusTexts.isEmpty());   // nothing before the servers have started
    rig.automation.loadInitial();
    rig.controller.settle();
    QCOMPARE(rig.channels.statusTexts, QStringList{kChosen});
    std::string romName;
    std::uint8_t blockCount = 0;
    ControllerThreadTestAccess::inspect(rig.controller, [&](Controller &c) {
        romName = ControllerTestAccess::state(c).RomName;
        blockCount = ControllerTestAccess::state(c).BlockCount;
    });
    QCOMPARE(QString::fromStdString(romName), options.rom);
    QCOMPARE(blockCount, std::uint8_t(2));
    QCOMPARE(rig.shownNames, QStringList());

    Rig without;
    without.automation.loadInitial();
    without.controller.settle();
    QVERIFY(without.channels.statusTexts.isEmpty());
}

void TestAutomation::onceEndsAfterTheFinishingHandler_data()
{
    QTest::addColumn<bool>("once");
    QTest::addColumn<int>("quits");
    QTest::newRow("--once") << true << 1;
    QTest::newRow("without --once") << false << 0;
}

void TestAutomation::onceEndsAfterTheFinishingHandler()
{
    QFETCH(bool, once);
    QFETCH(int, quits);

    Rig rig(withFlags(false, once));
    const QString image = rig.write(QStringLiteral("one.rom"), 1);
    std::array<RawClient, 3> clients;
    QVERIFY(rig.link(clients, image));
    // One block: three for the handshake, 39 for each of its nine frames, one for the end.
    QVERIFY(clients[0].send(QByteArray(kOneBlockAcks, '\0')));
    QTRY_COMPARE_WITH_TIMEOUT(rig.channels.statusTexts.value(1), kSent, 10000);
    if (once)
        QTRY_COMPARE(rig.quits, 1);
    else
        QTest::qWait(50);   // no end is the thing shown: a moment for one to come
    QCOMPARE(rig.quits, quits);
    if (once) {
        QVERIFY2(!rig.quitInsideHandler, "the program must end after the handler that finished the transfer");
        QCOMPARE(rig.statusAtQuit, kSent);
    }
    QVERIFY(rig.channels.errors.isEmpty());
}

void TestAutomation::onceEndsOnlyOnce()
{
    Rig rig(withFlags(false, true));
    emit rig.controller.transferFinished();
    emit rig.controller.transferFinished();
    QCOMPARE(rig.quits, 0);
    QTRY_COMPARE(rig.quits, 1);
    // No second end is the thing shown: a moment for one to come.
    QTest::qWait(20);
    QCOMPARE(rig.quits, 1);
}

void TestAutomation::onceStatusFromTheImageItWasStartedFor_data()
{
    // The command line's image (a file of the test's folder, "missing.rom" does not exist),
    // then the steps: "cancel" a load as if the dialog was cancelled, "path:x" a load of x,
    // "finished" the end of a transfer, "failed" a server that did not open.
    QTest::addColumn<QString>("rom");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("quits");
    QTest::addColumn<int>("status");
    QTest::newRow("the command line's image refused") << "missing.rom" << QStringList{} << 1 << 1;
    QTest::newRow("a cancelled load after the image goes on")
        << "a.rom" << QStringList{"cancel"} << 0 << 0;
    QTest::newRow("a refused later load goes on to the transfer")
        << "a.rom" << QStringList{"path:missing.rom", "finished"} << 1 << 0;
    QTest::newRow("a failure between the end and the quit leaves status 0")
        << "a.rom" << QStringList{"finished", "failed"} << 1 << 0;
    QTest::newRow("a failure before the end gives status 1")
        << "a.rom" << QStringList{"failed", "finished"} << 1 << 1;
}

void TestAutomation::onceStatusFromTheImageItWasStartedFor()
{
    QFETCH(QString, rom);
    QFETCH(QStringList, steps);
    QFETCH(int, quits);
    QFETCH(int, status);
    Options options = withFlags(false, true);
    QTemporaryDir dir;
    QVERIFY(test::writeFile(dir.filePath(QStringLiteral("a.rom")), test::randomBytes(100)));
    options.rom = dir.filePath(rom);
    Rig rig(options);
    rig.automation.loadInitial();
    QTRY_COMPARE(rig.channels.statusTexts.size(), 1);
    for (const QString &step : steps) {
        const qsizetype told = rig.channels.statusTexts.size();
        if (step == QLatin1String("cancel")) {
            rig.automation.load(std::nullopt);
        } else if (step.startsWith(QLatin1String("path:"))) {
            rig.automation.load(dir.filePath(step.mid(5)));
        } else if (step == QLatin1String("finished")) {
            emit rig.controller.transferFinished();
            continue;
        } else {
            emit rig.controller.serverFailed(0, QStringLiteral("30360"), QStringLiteral("The address is protected"));
            continue;
        }
        // The load's status and its event come together.
        QTRY_COMPARE(rig.channels.statusTexts.size(), told + 1);
    }
    // The quit comes from the event loop, after the event that asked for it.
    QTRY_COMPARE(rig.quits, quits);
    QTest::qWait(20);
    QCOMPARE(rig.quits, quits);
    QCOMPARE(rig.automation.exitStatus(), status);
}

void TestAutomation::watchLoadsTheLastImageAgain_data()
{
    // Steps: "load:x" loads x as if chosen; "rebuild:x" writes x anew with a size of its own.
    QTest::addColumn<bool>("watch");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("loaded");   // the images loaded, in order

    QTest::newRow("--watch: a rebuilt image loads again")
        << true << QStringList{"load:a.rom", "rebuild:a.rom"} << QStringList{"a.rom", "a.rom"};
    QTest::newRow("--watch: each rebuild")
        << true << QStringList{"load:a.rom", "rebuild:a.rom", "rebuild:a.rom"} << QStringList{"a.rom", "a.rom", "a.rom"};
    QTest::newRow("--watch follows the last image loaded")
        << true << QStringList{"load:a.rom", "load:b.rom", "rebuild:a.rom", "rebuild:b.rom"}
        << QStringList{"a.rom", "b.rom", "b.rom"};
    QTest::newRow("without --watch nothing loads by itself")
        << false << QStringList{"load:a.rom", "rebuild:a.rom"} << QStringList{"a.rom"};
}

void TestAutomation::watchLoadsTheLastImageAgain()
{
    QFETCH(bool, watch);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, loaded);

    Rig rig(withFlags(watch, false));
    QStringList seen;
    connect(&rig.controller, &ControllerThread::imageLoaded, this, [&](quint64, const QString &path) {
        seen << path.mid(rig.dir.path().size() + 1);
        // The image in memory is the file as it now is, whole.
        std::int32_t romSize = 0;
        ControllerThreadTestAccess::inspect(rig.controller, [&](Controller &c) { romSize = ControllerTestAccess::state(c).RomSize; });
        if (romSize != QFileInfo(path).size())
            seen << QStringLiteral("<%1 bytes of %2>").arg(romSize).arg(QFileInfo(path).size());
    });
    // Longer than the watcher's quiet period and its report.
    constexpr int kReportMs = 700;
    int size = 100;
    bool quiet = true;
    for (const QString &step : steps) {
        const QString file = step.section(u':', 1);
        const qsizetype before = seen.size();
        QVERIFY(!rig.write(file, size += 10).isEmpty());
        if (step.startsWith(QLatin1String("load:")))
            rig.automation.load(rig.dir.filePath(file));
        // The load the step brings, if any; a step that brings none shows it by the time it
        // leaves for one.
        quiet = !QTest::qWaitFor([&] { return seen.size() > before; }, kReportMs);
    }
    // Nothing more after the last load, either.
    if (!quiet)
        QTest::qWait(kReportMs);
    QCOMPARE(seen, loaded);
}

void TestAutomation::watchWaitsForAMissingImage_data()
{
    QTest::addColumn<bool>("once");
    QTest::addColumn<int>("size");        // of the image that appears
    QTest::addColumn<int>("exitStatus");
    QTest::newRow("it loads once it appears") << false << 300 << 0;
    // With --once the image that appears is the one the run was started for.
    QTest::newRow("--once: an image too large that appears fails the run") << true << 48896 << 1;
}

// `veclan --watch build/game.rom` before the first build: said once, then the image loads as
// soon as the build has written it.
void TestAutomation::watchWaitsForAMissingImage()
{
    QFETCH(bool, once);
    QFETCH(int, size);
    QFETCH(int, exitStatus);

    QTemporaryDir dir;
    Options options = withFlags(true, once);
    options.rom = dir.filePath(QStringLiteral("later.rom"));
    Rig rig(options);
    QStringList remarks;
    rig.automation.setRemarks([&](const QString &text) { remarks << text; });
    QStringList loaded;
    connect(&rig.controller, &ControllerThread::imageLoaded, this,
            [&](quint64, const QString &path) { loaded << path; });
    rig.automation.loadInitial();
    rig.controller.settle();
    QCOMPARE(remarks, QStringList{QStringLiteral("%1 does not exist yet; waiting for it to appear in %2")
                                      .arg(options.rom, dir.path())});
    // Nothing is tried meanwhile: no refusal stands in the status line.
    QCOMPARE(rig.channels.statusTexts, QStringList());

    QVERIFY(test::writeFile(options.rom, test::randomBytes(size)));
    if (exitStatus == 0) {
        QTRY_COMPARE_WITH_TIMEOUT(loaded, QStringList{options.rom}, 5000);
        QCOMPARE(rig.channels.statusTexts, QStringList{kChosen});
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(rig.quits, 1, 5000);
        QCOMPARE(rig.channels.statusTexts, QStringList{kTooLarge});
    }
    QCOMPARE(rig.automation.exitStatus(), exitStatus);
    QCOMPARE(remarks.size(), 1 + exitStatus);
}

void TestAutomation::repeatOpensTheImageAgain_data()
{
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<QStringList>("statuses");   // after the transfer has ended and the dust settled
    QTest::addColumn<int>("initialisations");    // the link initialisations P5 received

    QTest::newRow("--repeat") << true << QStringList{kChosen, kSent, kChosen} << 2;
    QTest::newRow("without --repeat") << false << QStringList{kChosen, kSent} << 1;
}

// Opened again as a load opens it: with the machine still on the line the link starts again at
// once, and the image goes out whole at the next acknowledgements.
void TestAutomation::repeatOpensTheImageAgain()
{
    QFETCH(bool, repeat);
    QFETCH(QStringList, statuses);
    QFETCH(int, initialisations);

    Rig rig(withFlags(false, false, repeat));
    const QString image = rig.write(QStringLiteral("again.rom"), 1);
    std::array<RawClient, 3> clients;
    QVERIFY(rig.link(clients, image));
    QVERIFY(clients[0].send(QByteArray(kOneBlockAcks, '\0')));
    QTRY_COMPARE_WITH_TIMEOUT(rig.channels.statusTexts.value(1), kSent, 10000);
    // The end's event has been told: whatever it asked for is carried out and told too.
    rig.controller.settle();
    QCOMPARE(rig.channels.statusTexts, statuses);
    std::uint32_t sendPos = 0;
    ControllerThreadTestAccess::inspect(rig.controller,
        [&](Controller &c) { sendPos = static_cast<std::uint32_t>(ControllerTestAccess::state(c).SendPos); });
    QCOMPARE(sendPos, repeat ? 0u : 256u);
    // The initialisations, 9 bytes each, and the transfer's answers: PulseHigh and three pulses of
    // two bytes for the handshake, then 39 pulses for each frame.
    const int transferP5 = 1 + 3 * 2 + 9 * 39 * 2;
    QTRY_COMPARE_WITH_TIMEOUT(int(clients[0].poll().size()), 9 * initialisations + transferP5, 5000);
    QVERIFY(rig.channels.errors.isEmpty());
}

void TestAutomation::serverThatDoesNotOpenIsTold_data()
{
    QTest::addColumn<bool>("once");
    QTest::addColumn<int>("exitStatus");
    QTest::newRow("--once") << true << 1;
    QTest::newRow("without --once") << false << 0;
}

void TestAutomation::serverThatDoesNotOpenIsTold()
{
    QFETCH(bool, once);
    QFETCH(int, exitStatus);

    QTcpServer busy;   // another program on the port of P6
    QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
    Rig rig(withFlags(false, once));
    QStringList remarks;
    rig.automation.setRemarks([&](const QString &text) { remarks << text; });
    rig.channels.editTexts[1] = QString::number(busy.serverPort());
    rig.controller.start(rig.channels.editTexts);
    rig.controller.settle();
    QCOMPARE(remarks, QStringList{QStringLiteral("Server6 cannot listen on port %1: The bound address is already in use")
                                      .arg(busy.serverPort())});
    QCOMPARE(rig.automation.exitStatus(), exitStatus);
    QTRY_COMPARE(rig.quits, once ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestAutomation)
#include "tst_automation.moc"
