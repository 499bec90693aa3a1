// The progress line on a terminal, drawn from the controller's own frame events while a machine
// takes a two-block image at its own pace: it counts blocks from one, shows the last block as
// "2/2", and is gone once the transfer has ended.

#include "headless/progressline.h"
#include "headless/terminalchannels.h"
#include "core/controllerthread.h"
#include "support/rawclient.h"
#include "support/testfiles.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using namespace veclan;
using test::RawClient;

namespace {

// The far end of a terminal that standard error of the front end would be.
class Terminal {
public:
    Terminal()
    {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            return;
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        stream_ = ::fdopen(slave_, "w");
    }
    ~Terminal()
    {
        if (stream_)
            std::fclose(stream_);
        if (master_ >= 0)
            ::close(master_);
    }
    std::FILE *stream() const { return stream_; }

    // Everything written so far.
    const QByteArray &shown()
    {
        char buffer[512];
        ssize_t n;
        while ((n = ::read(master_, buffer, sizeof buffer)) > 0)
            shown_.append(buffer, n);
        return shown_;
    }
    // The block counts the progress line has shown, in order, each once.
    QStringList blocks()
    {
        QStringList seen;
        const QRegularExpression count(QStringLiteral("block (\\d+/\\d+),"));
        for (auto it = count.globalMatch(QString::fromUtf8(shown())); it.hasNext();) {
            const QString c = it.next().captured(1);
            if (seen.isEmpty() || seen.last() != c)
                seen << c;
        }
        return seen;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::FILE *stream_ = nullptr;
    QByteArray shown_;
};

} // namespace

class TestProgressLine : public QObject {
    Q_OBJECT
private slots:
    void countsBlocksFromOneToTheLast();
};

void TestProgressLine::countsBlocksFromOneToTheLast()
{
    qputenv("TERM", "xterm");
    Terminal terminal;
    QVERIFY(terminal.stream());
    std::FILE *out = std::tmpfile();
    QVERIFY(out);
    TerminalChannels channels(out, terminal.stream());
    QVERIFY(channels.errIsTerminal());
    ControllerThread controller(channels);
    ProgressLine progress(controller, channels);
    controller.setListenAddress(QHostAddress::LocalHost);
    controller.start({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")});
    controller.settle();

    std::array<RawClient, 3> machine;
    for (int i = 0; i < 3; ++i)
        QVERIFY(machine[static_cast<std::size_t>(i)].connectTo(static_cast<quint16>(controller.servedPort(i))));
    QTemporaryDir dir;
    const QString rom = dir.filePath(QStringLiteral("two.rom"));
    QVERIFY(test::writeFile(rom, test::randomBytes(300)));
    // The three connects have been handled before the load completes the mask.
    QTRY_VERIFY(channels.indicator(0) && channels.indicator(1) && channels.indicator(2));
    controller.load(rom);
    QTRY_VERIFY(!machine[1].poll().isEmpty());

    // The handshake and the header of block 0; then the machine waits while the line is drawn.
    const auto acknowledge = [&](int n) { QVERIFY(machine[0].send(QByteArray(n, '\0'))); };
    acknowledge(4);
    QTRY_VERIFY_WITH_TIMEOUT(!terminal.blocks().isEmpty(), 5000);
    // Block 0's eight data frames, then the header of block 1.
    acknowledge(9 * 39);
    QTRY_VERIFY_WITH_TIMEOUT(terminal.blocks().size() >= 2, 5000);
    // The rest: block 1's data frames and the end.
    acknowledge(8 * 39 + 39);
    QTRY_VERIFY_WITH_TIMEOUT(terminal.shown().endsWith("\r\x1b[K"), 5000);

    QCOMPARE(terminal.blocks(), (QStringList{QStringLiteral("1/2"), QStringLiteral("2/2")}));
    controller.shutdown();
    std::fclose(out);
}

QTEST_GUILESS_MAIN(TestProgressLine)
#include "tst_progressline.moc"
