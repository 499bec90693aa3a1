// What the window does beyond the operator's clicks: the command line's port texts and
// listening address, the image given at start, a file dropped on the window, the image opened
// again for each reset of the machine (--repeat, with the probe as the machine), ending by
// itself after the first transfer (--once), and the hand-over point, which follows the ports
// that Start opens (with the built program as the later launches).

#include "formcontrols.h"
#include "frontend/handover.h"
#include "support/controllerthreadtestaccess.h"
#include "support/freeports.h"
#include "support/testfiles.h"
#include "window/errorbox.h"
#include "window/hintpanel.h"
#include "startedwindow.h"
#include "window/lvsmain.h"
#include "window/operatorlog.h"
#include "engine/messages.h"
#include "core/controller.h"
#include "support/controllertestaccess.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QProcess>
#include <QDropEvent>
#include <QFile>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QWindow>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace veclan;

namespace {

const QString kVeclan = QStringLiteral(VECLAN_BINARY);
const QString kProbe = QStringLiteral(VECLAN_PROBE_BINARY);
// Bounds, not expectations.
constexpr int kProcessMs = 60000;
constexpr int kEventMs = 10000;

// A child process run to its end while this thread's event loop goes on serving the window.
struct Child {
    int exitCode = -1;   // -1: it did not end in time
    QString out;
    QString err;
};

Child runBesideTheWindow(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    Child child;
    if (!process.waitForStarted(kEventMs))
        return child;
    process.write(input);
    process.closeWriteChannel();
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kProcessMs)) {
        process.kill();
        process.waitForFinished(5000);
        return child;
    }
    child.out = QString::fromUtf8(process.readAllStandardOutput());
    child.err = QString::fromUtf8(process.readAllStandardError());
    child.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return child;
}

QString servedPorts(TLvs_Form &form)
{
    return QStringLiteral("%1,%2,%3").arg(form.servedPort(0)).arg(form.servedPort(1)).arg(form.servedPort(2));
}

// What the tests read of the controller's state, once every command given so far has been
// carried out.
struct SeenState {
    std::string RomName;
    std::uint8_t BlockCount = 0;
    std::uint8_t ReadyMask = 0;
};

SeenState stateOf(TLvs_Form &form)
{
    SeenState seen;
    ControllerThreadTestAccess::inspect(form.controller(), [&](Controller &c) {
        seen = {ControllerTestAccess::state(c).RomName, ControllerTestAccess::state(c).BlockCount, ControllerTestAccess::state(c).ReadyMask};
    });
    return seen;
}

Options loopbackOptions()
{
    Options options;
    options.portTexts = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};
    options.listen = QHostAddress(QHostAddress::LocalHost);
    return options;
}

QString writeImage(const QTemporaryDir &dir, const QString &name, int size)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, '\x5A')) != size)
        return {};
    return path;
}

QMimeData *filesData(const QList<QUrl> &urls)
{
    auto *data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// What a file manager offers for a dragged file: its address, as a URL and as plain text.
QMimeData *fileManagerData(const QString &path)
{
    auto *data = new QMimeData;
    const QUrl url = QUrl::fromLocalFile(path);
    data->setUrls({url});
    data->setText(url.toString());
    return data;
}

// A control by the name the window's definition gives it; the status bar's two panels by the
// names of their rows.
QWidget *rowControl(TLvs_Form &form, const QString &row)
{
    const QString name = row == QLatin1String("hint panel")    ? QStringLiteral("hintPanel")
                         : row == QLatin1String("status line") ? QStringLiteral("statusLine")
                                                               : row;
    return form.findChild<QWidget *>(name);
}

} // namespace

class TestWindowOptions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void portTextsAndAddressFromTheCommandLine();
    void imageGivenAtStartLoadsAfterTheServers();
    void dragAcceptsOneLocalFile_data();
    void dragAcceptsOneLocalFile();
    void droppedFileLoadsAsIfChosen();
    void dropOfSeveralFilesTakesTheOneImage_data();
    void dropOfSeveralFilesTakesTheOneImage();
    void droppedFolderIsSaidToBeOne();
    void dropLoadsOnEveryControl_data();
    void dropLoadsOnEveryControl();
    void onceClosesTheWindowAfterTheFirstTransfer();
    void repeatLoadsAgainForTheNextReset();
    void handOverFollowsThePortsServed();

private:
    QTemporaryDir dir_;
    QTemporaryDir runtime_;   // the folder of the hand-over points, as the user's runtime folder
};

void TestWindowOptions::initTestCase()
{
    QVERIFY(dir_.isValid() && runtime_.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
}

void TestWindowOptions::portTextsAndAddressFromTheCommandLine()
{
    Options options = loopbackOptions();
    options.portTexts[1] = QStringLiteral("$zz");
    test::StartedWindow form(options);
    const test::FormControls ui(form);
    QCOMPARE(ui.Edit5->text(), QStringLiteral("0"));
    QCOMPARE(ui.Edit6->text(), QStringLiteral("$zz"));

    form.FormCreate();
    // P5 opens on loopback only; the bad text of P6 ends the start there, as a typed one would.
    QVERIFY(form.controller().serving(0));
    QVERIFY(!form.controller().serving(1));
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(form.servedPort(0)));
    QVERIFY(client.waitForConnected(5000));
}

void TestWindowOptions::imageGivenAtStartLoadsAfterTheServers()
{
    Options options = loopbackOptions();
    options.rom = writeImage(dir_, QStringLiteral("start.rom"), 300);
    QVERIFY(!options.rom.isEmpty());
    test::StartedWindow form(options);
    const test::FormControls ui(form);
    form.FormCreate();
    form.automation().loadInitial();
    form.controller().settle();
    QCOMPARE(ui.statusLine->text(), QString::fromUtf8(msg::kFileChosen));
    QCOMPARE(stateOf(form).BlockCount, std::uint8_t(2));
    QCOMPARE(stateOf(form).ReadyMask, kReadyImage);   // after the start cleared it

    // A missing file says so like a cancelled dialog, and nothing breaks.
    options.rom = dir_.filePath(QStringLiteral("missing.rom"));
    test::StartedWindow other(options);
    other.FormCreate();
    other.automation().loadInitial();
    other.controller().settle();
    QCOMPARE(test::FormControls(other).statusLine->text(), QString::fromUtf8(msg::kFileNotOpened));
}

void TestWindowOptions::dragAcceptsOneLocalFile_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<bool>("accepted");
    const QUrl local = QUrl::fromLocalFile(QStringLiteral("/tmp/a.rom"));
    QTest::newRow("one local file") << QList<QUrl>{local} << true;
    QTest::newRow("two files") << QList<QUrl>{local, QUrl::fromLocalFile(QStringLiteral("/tmp/b.rom"))} << false;
    QTest::newRow("a web address") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/a.rom"))} << false;
    QTest::newRow("no file") << QList<QUrl>{} << false;
}

void TestWindowOptions::dragAcceptsOneLocalFile()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(bool, accepted);
    test::StartedWindow form(loopbackOptions());
    std::unique_ptr<QMimeData> data(filesData(urls));
    QDragEnterEvent enter(QPoint(10, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QCoreApplication::sendEvent(&form, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
}

void TestWindowOptions::droppedFileLoadsAsIfChosen()
{
    const QString path = writeImage(dir_, QStringLiteral("dropped.rom"), 257);
    test::StartedWindow form(loopbackOptions());
    const test::FormControls ui(form);
    form.FormCreate();
    std::unique_ptr<QMimeData> data(filesData({QUrl::fromLocalFile(path)}));
    // As a real drag does: the drop goes to the widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(10, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
    QVERIFY(drop.isAccepted());
    form.controller().settle();

    QCOMPARE(ui.statusLine->text(), QString::fromUtf8(msg::kFileChosen));
    QCOMPARE(QString::fromStdString(stateOf(form).RomName), path);
    QCOMPARE(stateOf(form).BlockCount, std::uint8_t(2));
    // The dialog's name box follows the same rules as after a choice in it: emptied by the load.
    QCOMPARE(form.controller().rememberedName(), QString());
}

void TestWindowOptions::dropOfSeveralFilesTakesTheOneImage_data()
{
    QTest::addColumn<QStringList>("names");   // dropped together, in this order
    QTest::addColumn<QString>("loaded");      // empty: the drag is refused
    QTest::newRow("the image and its listing") << QStringList{"game.lst", "game.rom"} << "game.rom";
    QTest::newRow("the image, its listing and its map") << QStringList{"a.map", "A.ROM", "a.lst"} << "A.ROM";
    QTest::newRow("two images") << QStringList{"one.rom", "two.rom", "notes.txt"} << "";
    QTest::newRow("no image") << QStringList{"notes.txt", "game.lst"} << "";
}

// One image is taken at a time: among several files, the one ending in .rom, as in an archive.
void TestWindowOptions::dropOfSeveralFilesTakesTheOneImage()
{
    QFETCH(QStringList, names);
    QFETCH(QString, loaded);
    QList<QUrl> urls;
    for (const QString &name : names)
        urls << QUrl::fromLocalFile(writeImage(dir_, name, 300));
    test::StartedWindow form(loopbackOptions());
    const test::FormControls ui(form);
    form.FormCreate();
    std::unique_ptr<QMimeData> data(filesData(urls));
    QDragEnterEvent enter(QPoint(10, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QCoreApplication::sendEvent(&form, &enter);
    QCOMPARE(enter.isAccepted(), !loaded.isEmpty());
    if (loaded.isEmpty())
        return;
    QDropEvent drop(QPointF(10, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
    QVERIFY(drop.isAccepted());
    form.controller().settle();
    QCOMPARE(ui.statusLine->text(), QString::fromUtf8(msg::kFileChosen));
    QCOMPARE(QString::fromStdString(stateOf(form).RomName), dir_.filePath(loaded));
}

void TestWindowOptions::droppedFolderIsSaidToBeOne()
{
    const QString folder = dir_.filePath(QStringLiteral("build"));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("build")));
    test::StartedWindow form(loopbackOptions());
    const test::FormControls ui(form);
    form.FormCreate();
    std::unique_ptr<QMimeData> data(filesData({QUrl::fromLocalFile(folder)}));
    QDragEnterEvent enter(QPoint(10, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
    form.controller().settle();
    // The box waits for the event loop; its message is queued.
    const ErrorBox *box = form.findChild<ErrorBox *>();
    QVERIFY(box);
    QCOMPARE(box->waiting(), QStringList{folder + QStringLiteral(" is a folder, not an image: drop the image file, "
                                                                 "or an archive that holds it")});
    QCOMPARE(ui.statusLine->text(), QString());
}

void TestWindowOptions::dropLoadsOnEveryControl_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("serversStopped");   // the port edits enabled

    for (const char *name : {"ButSend", "CBox5", "CBox6", "CBox7", "Edit5", "Edit6", "Edit7", "ButStart",
                             "ButStop", "Rich0", "Memo1", "hint panel", "status line"})
        QTest::addRow("%s", name) << QString::fromLatin1(name) << false;
    for (const char *name : {"Edit5", "Edit6", "Edit7"})
        QTest::addRow("%s, enabled", name) << QString::fromLatin1(name) << true;
}

void TestWindowOptions::dropLoadsOnEveryControl()
{
    QFETCH(QString, control);
    QFETCH(bool, serversStopped);

    const QString path = writeImage(dir_, QStringLiteral("anywhere.rom"), 300);
    test::StartedWindow form(loopbackOptions());
    const test::FormControls ui(form);
    form.FormCreate();
    if (serversStopped)
        form.ButStopClick();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget *target = rowControl(form, control);
    QVERIFY(target);
    const QString logBefore = ui.Rich0->toPlainText();
    const QString editBefore = ui.Edit5->text() + ui.Edit6->text() + ui.Edit7->text();

    // Through the window, as the platform delivers a drag: Qt finds the widget under the point.
    std::unique_ptr<QMimeData> data(fileManagerData(path));
    const QPointF at = target->mapTo(&form, target->rect().center());
    QWindow *window = form.windowHandle();
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    QVERIFY(move.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    QVERIFY(drop.isAccepted());
    form.controller().settle();

    QCOMPARE(ui.statusLine->text(), QString::fromUtf8(msg::kFileChosen));
    QCOMPARE(QString::fromStdString(stateOf(form).RomName), path);
    // No control took the address as text.
    QCOMPARE(ui.Rich0->toPlainText(), logBefore);
    QCOMPARE(ui.Edit5->text() + ui.Edit6->text() + ui.Edit7->text(), editBefore);
    QCOMPARE(ui.Memo1->toPlainText().contains(QLatin1String("file:")), false);
}

void TestWindowOptions::onceClosesTheWindowAfterTheFirstTransfer()
{
    Options options = loopbackOptions();
    options.once = true;
    test::StartedWindow form(options);
    form.FormCreate();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The end of a transfer, as the controller announces it.
    emit form.controller().transferFinished();
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 5000);
    // It closed through the close query: the servers are closed.
    form.controller().settle();
    QVERIFY(!form.controller().serving(0));
    QVERIFY(!form.controller().serving(2));
}

// Two loads by the probe in a row: it stays on the line after the first until the image has
// been opened again, leaves as a reset of the machine does, and loads it whole once more.
void TestWindowOptions::repeatLoadsAgainForTheNextReset()
{
    Options options = loopbackOptions();
    options.repeat = true;
    const QByteArray image = test::randomBytes(700);
    options.rom = dir_.filePath(QStringLiteral("again.rom"));
    QVERIFY(test::writeFile(options.rom, image));
    test::StartedWindow form(options);
    const test::FormControls ui(form);
    form.FormCreate();
    form.automation().loadInitial();
    QSignalSpy loads(&form.controller(), &ControllerThread::imageLoaded);

    for (int load = 1; load <= 2; ++load) {
        const QString out = dir_.filePath(QStringLiteral("again-%1.out").arg(load));
        const Child probe = runBesideTheWindow(kProbe, {QStringLiteral("--ports"), servedPorts(form), QStringLiteral("--out"),
                                                        out, QStringLiteral("--stay"), QStringLiteral("--timeout"),
                                                        QStringLiteral("20"), QStringLiteral("--answer-limit"),
                                                        QStringLiteral("200")});
        QVERIFY2(probe.exitCode == 0, qPrintable(QStringLiteral("load %1: %2").arg(load).arg(probe.err)));
        QCOMPARE(test::readFile(out), image + QByteArray(768 - image.size(), '\0'));
        // The machine has gone from every port before the next comes.
        QTRY_VERIFY_WITH_TIMEOUT(!ui.CBox5->isChecked() && !ui.CBox6->isChecked() && !ui.CBox7->isChecked(),
                                 kEventMs);
        QCOMPARE(loads.size(), 1 + load);
        QCOMPARE(ui.statusLine->text(), QString::fromUtf8(msg::kFileChosen));
    }
}

// Stop gives the point up, Start takes it for the ports it opened: after a new number in Edit5,
// a launch on the old ports runs on its own, told why, and one on the new ports hands over.
void TestWindowOptions::handOverFollowsThePortsServed()
{
    const QStringList free = test::freePorts(4);
    QCOMPARE(free.size(), 4);
    const QStringList oldPorts = free.mid(0, 3);
    const QStringList newPorts{free[3], free[1], free[2]};
    const auto point = [](const QStringList &ports) { return HandOver::pointName({ports[0], ports[1], ports[2]}); };

    Options options = loopbackOptions();
    options.portTexts = {oldPorts[0], oldPorts[1], oldPorts[2]};
    HandOver handOver;
    QCOMPARE(handOver.claim(options), HandOver::Outcome::Serving);
    test::StartedWindow form(options);
    const test::FormControls ui(form);
    connect(&handOver, &HandOver::received, &form, &TLvs_Form::takeHandOver);
    handOver.follow(form.controller());
    form.FormCreate();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(point(oldPorts)), kEventMs);

    ui.ButStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(point(oldPorts)), kEventMs);
    ui.Edit5->setText(newPorts[0]);
    ui.ButStart->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(point(newPorts)), kEventMs);
    QVERIFY(!QFileInfo::exists(point(oldPorts)));

    const QString rom = dir_.filePath(QStringLiteral("handed.rom"));
    QVERIFY(test::writeFile(rom, test::randomBytes(300)));
    const auto launch = [&](const QStringList &ports) {
        return runBesideTheWindow(kVeclan, {QStringLiteral("--headless"), QStringLiteral("--listen"),
                                            QStringLiteral("127.0.0.1"), QStringLiteral("--ports"), ports.join(u','),
                                            rom},
                                  "quit\n");
    };
    const Child byOldPorts = launch(oldPorts);
    QCOMPARE(byOldPorts.exitCode, 0);
    const int p6 = free[1].toInt();
    const int p7 = free[2].toInt();
    const int low = std::min(p6, p7);
    const int high = std::max(p6, p7);
    QVERIFY2(byOldPorts.err.contains(QStringLiteral("veclan: another veclan serves %1, %2 of these ports, not all "
                                                     "three as given; running on our own\n").arg(low).arg(high)),
             qPrintable(byOldPorts.err));
    QVERIFY2(byOldPorts.out.contains(QStringLiteral("Server5 start Ok: %1\n").arg(oldPorts[0])), qPrintable(byOldPorts.out));
    QVERIFY(ui.statusLine->text().isEmpty());

    const Child byNewPorts = launch(newPorts);
    QCOMPARE(byNewPorts.exitCode, 0);
    QCOMPARE(byNewPorts.err, QString());
    QCOMPARE(byNewPorts.out, QString());
    QTRY_COMPARE_WITH_TIMEOUT(ui.statusLine->text(), QString::fromUtf8(msg::kFileChosen), kEventMs);
    QCOMPARE(QString::fromStdString(stateOf(form).RomName), rom);

    // The close query gives it up.
    form.close();
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(point(newPorts)), kEventMs);
}

QTEST_MAIN(TestWindowOptions)
#include "tst_windowoptions.moc"
