// A flood of connections while the log is at its cap: strangers connect to P6 and leave again
// as fast as loopback allows, each a green and a red line. The window's event loop keeps
// turning (a timer of the test never waits 100 ms), the lines that no one could read are left
// out and said as one line, the memory stays bounded, and the close box is answered during the
// flood.

#include "formcontrols.h"
#include "logview.h"
#include "startedwindow.h"
#include "window/lvsmain.h"

#include "support/sanitized.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace veclan;

namespace {

// Connects to the port and closes again, until stopped or `limit` connects are made.
class Flood {
public:
    Flood(quint16 port, int limit) : thread_([this, port, limit] { run(port, limit); }) {}
    ~Flood() { stop(); }
    void stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    int made() const { return made_.load(); }

private:
    void run(quint16 port, int limit)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        while (!stop_.load() && made_.load() < limit) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0)
                made_.fetch_add(1);
            ::close(fd);
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> made_{0};
    std::thread thread_;
};

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

class TestFloodedWindow : public QObject {
    Q_OBJECT
private slots:
    void floodAtTheLogsCap();
};

void TestFloodedWindow::floodAtTheLogsCap()
{
    test::StartedWindow form;
    const test::FormControls ui(form);
    for (QLineEdit *e : {ui.Edit5, ui.Edit6, ui.Edit7})
        e->setText(QStringLiteral("0"));
    form.FormCreate();
    form.show();
    QTRY_VERIFY(form.servedPort(1) != 0);
    for (int i = 0; ui.Rich0->document()->blockCount() < OperatorLog::kMaxLines && i < 2 * OperatorLog::kMaxLines; ++i)
        ui.Rich0->appendLine(QStringLiteral("an older line %1").arg(i));
    QCOMPARE(ui.Rich0->document()->blockCount(), OperatorLog::kMaxLines);
    const qint64 before = residentKiB();

    // The loop's longest pause, by a timer that asks to run every 10 ms.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer beat;
    beat.setInterval(10);
    connect(&beat, &QTimer::timeout, this, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    beat.start();

    Flood flood(static_cast<quint16>(form.servedPort(1)), 60000);
    QTest::qWait(2000);
    // The close box, in the middle of the flood.
    QElapsedTimer closing;
    closing.start();
    form.close();
    QVERIFY(!form.isVisible());
    const qint64 closeMs = closing.elapsed();
    const int made = flood.made();
    flood.stop();
    beat.stop();

    QVERIFY2(made > 2000, qPrintable(QStringLiteral("only %1 connects").arg(made)));
    QVERIFY2(longest < 100, qPrintable(QStringLiteral("the loop stood still for %1 ms").arg(longest)));
    QVERIFY2(closeMs < 100, qPrintable(QStringLiteral("closing took %1 ms").arg(closeMs)));
    const qint64 grown = residentKiB() - before;
    QVERIFY2(test::kSanitized || grown < 64 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
}

QTEST_MAIN(TestFloodedWindow)
#include "tst_floodedwindow.moc"
