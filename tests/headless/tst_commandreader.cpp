// Commands from standard input, through a real pipe: whole lines in order, line ends of either
// kind, a last line without one, and lines over the bound dropped whole, however long, while
// the lines after them still come.

#include "headless/commandreader.h"

#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using veclan::CommandReader;

namespace {

constexpr qsizetype kMax = CommandReader::kMaxLine;

// Writes all of the input into the pipe from a thread of its own, as a program at the other end
// of standard input would, then closes it.
std::thread feed(int fd, QByteArray input)
{
    return std::thread([fd, input = std::move(input)] {
        qsizetype written = 0;
        while (written < input.size()) {
            const ssize_t n = ::write(fd, input.constData() + written, static_cast<std::size_t>(input.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
        ::close(fd);
    });
}

} // namespace

class TestCommandReader : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
};

void TestCommandReader::lines_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("dropped");

    QTest::newRow("one a line") << QByteArray("open a.rom\nstart\n") << QStringList{"open a.rom", "start"} << 0;
    QTest::newRow("CR LF") << QByteArray("stop\r\nquit\r\n") << QStringList{"stop", "quit"} << 0;
    QTest::newRow("last line without its line end") << QByteArray("start\nstop") << QStringList{"start", "stop"} << 0;
    QTest::newRow("UTF-8") << QByteArray("open Игра.rom\n") << QStringList{"open Игра.rom"} << 0;
    const QByteArray atBound = "open " + QByteArray(kMax - 5, 'a');
    QTest::newRow("a line at the bound") << atBound + '\n' << QStringList{QString::fromLatin1(atBound)} << 0;
    QTest::newRow("a byte over the bound, then a command")
        << QByteArray(kMax + 1, 'a') + "\nstart\n" << QStringList{"start"} << 1;
    // Cut to the bound, the path would name another file.
    QTest::newRow("an overlong open is not cut to a shorter path")
        << "open " + QByteArray(kMax, 'x') + "\nquit\n" << QStringList{"quit"} << 1;
    QTest::newRow("20 MB without a line end, then a command")
        << QByteArray(20 * 1024 * 1024, '\x1b') + "\nquit\n" << QStringList{"quit"} << 1;
    QTest::newRow("overlong lines in a row") << QByteArray(kMax + 1, 'a') + '\n' + QByteArray(kMax + 1, 'b') + '\n'
                                             << QStringList{} << 2;
    QTest::newRow("overlong at the end of input") << "stop\n" + QByteArray(3 * kMax, 'a') << QStringList{"stop"} << 1;
}

void TestCommandReader::lines()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);
    QFETCH(int, dropped);

    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    CommandReader reader(fds[0]);
    QStringList seen;
    connect(&reader, &CommandReader::line, this, [&](const QString &text) { seen << text; });
    QSignalSpy drops(&reader, &CommandReader::lineDropped);
    QSignalSpy ended(&reader, &CommandReader::ended);

    std::thread writer = feed(fds[1], input);
    // The end of input comes after every line.
    const bool end = ended.wait(60000);
    writer.join();
    ::close(fds[0]);
    QVERIFY(end);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(seen, expected);
    QCOMPARE(drops.size(), dropped);
}

QTEST_GUILESS_MAIN(TestCommandReader)
#include "tst_commandreader.moc"
