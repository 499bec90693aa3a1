// The machine's answers never wait for the window: a whole load of the largest image by the
// probe, which fails any answer later than 100 ms, while the window's thread is held busy in the
// middle of it. An answer that waited for the window would come 300 ms late.

#include "formcontrols.h"
#include "support/testfiles.h"
#include "startedwindow.h"
#include "window/lvsmain.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace veclan;

namespace {

enum class Busy { BlockingSlot, ModalBox };

constexpr int kHeldMs = 300;

// Holds the window's thread for kHeldMs, as a slot that does too much would, or as a box that
// stands open (the loop goes on inside it, the window's own events wait behind it).
void holdTheWindow(Busy busy)
{
    if (busy == Busy::BlockingSlot) {
        QThread::msleep(kHeldMs);
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("veclan"), QStringLiteral("held open"));
    QTimer::singleShot(kHeldMs, &box, &QMessageBox::accept);
    box.exec();
}

} // namespace

class TestBusyWindow : public QObject {
    Q_OBJECT
private slots:
    void answersDoNotWaitForTheWindow_data();
    void answersDoNotWaitForTheWindow();
};

void TestBusyWindow::answersDoNotWaitForTheWindow_data()
{
    QTest::addColumn<int>("busy");
    QTest::newRow("a slot that blocks for 300 ms") << int(Busy::BlockingSlot);
    QTest::newRow("a modal box held open for 300 ms") << int(Busy::ModalBox);
}

void TestBusyWindow::answersDoNotWaitForTheWindow()
{
    QFETCH(int, busy);
    QTemporaryDir dir;
    const QString rom = dir.filePath(QStringLiteral("largest.rom"));
    QVERIFY(test::writeFile(rom, test::randomBytes(48895)));

    Options options;
    options.portTexts = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};
    options.listen = QHostAddress::LocalHost;
    test::StartedWindow form(options);
    const test::FormControls ui(form);
    form.FormCreate();
    form.show();

    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(VECLAN_PROBE_BINARY),
                {QStringLiteral("--ports"),
                 QStringLiteral("%1,%2,%3").arg(form.servedPort(0)).arg(form.servedPort(1)).arg(form.servedPort(2)),
                 QStringLiteral("--answer-limit"), QStringLiteral("100"), QStringLiteral("--timeout"),
                 QStringLiteral("20")});
    QVERIFY(probe.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(ui.CBox5->isChecked() && ui.CBox6->isChecked() && ui.CBox7->isChecked(), 10000);

    // Held at the first progress the window hears of, while the machine still loads.
    bool held = false;
    bool loadingWhenHeld = false;
    connect(&form.controller(), &ControllerThread::frameSent, this, [&] {
        if (held)
            return;
        held = true;
        loadingWhenHeld = probe.state() == QProcess::Running;
        holdTheWindow(static_cast<Busy>(busy));
    });
    form.automation().load(rom);

    QTRY_VERIFY_WITH_TIMEOUT(probe.state() == QProcess::NotRunning, 30000);
    const QString report = QString::fromUtf8(probe.readAll());
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0, qPrintable(report));
    QVERIFY(held);
    QVERIFY2(loadingWhenHeld, "the window was held only after the load");
    QTRY_COMPARE(ui.statusLine->text(), QStringLiteral("Файл отправлен."));
}

QTEST_MAIN(TestBusyWindow)
#include "tst_busywindow.moc"
