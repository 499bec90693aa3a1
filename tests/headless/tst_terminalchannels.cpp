// The headless front end's channels: the exact line of each channel, and ANSI attributes only
// when the output is a terminal.

#include "headless/terminalchannels.h"

#include <QTest>

#include <cstdio>
#include <pty.h>
#include <unistd.h>

using namespace veclan;

namespace {

// Reads back what went to a stream that was a temporary file or the far end of a terminal.
QByteArray contents(std::FILE *file)
{
    std::fflush(file);
    std::rewind(file);
    QByteArray all;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        all.append(buffer, static_cast<qsizetype>(n));
    return all;
}

QByteArray drainTerminal(int master)
{
    QByteArray all;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0)
        all.append(buffer, n);
    return all;
}


void writeSample(TerminalChannels &channels)
{
    channels.appendLogLine(QStringLiteral("Server5 start Ok: 30360"));
    channels.setLogColour(LogColour::Green);
    channels.setLogBold();
    channels.appendLogLine(QStringLiteral("[12:00:00] connected: 5 4242"));
    channels.setLogColour(LogColour::Red);
    channels.appendLogLine(QStringLiteral("[12:00:01] disconnected: 5"));
    channels.setStatusText(QStringLiteral("Файл отправлен."));
    channels.showError(QStringLiteral("'abc' is not a valid integer value"));
    channels.showError(QStringLiteral("List index out of bounds (0)"));
}

} // namespace

class TestTerminalChannels : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void plainLinesIntoAFileOrPipe();
    void ansiAttributesOnATerminal();
    void portEditsAndIndicators();
};

void TestTerminalChannels::plainLinesIntoAFileOrPipe()
{
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    QVERIFY(out && err);
    TerminalChannels channels([] { return QStringLiteral("12:00:00"); }, out, err);
    writeSample(channels);

    QCOMPARE(contents(out), QByteArray("Server5 start Ok: 30360\n"
                                       "[12:00:00] connected: 5 4242\n"
                                       "[12:00:01] disconnected: 5\n"
                                       "status: Файл отправлен.\n"));
    // The full stop follows the error box's rule.
    QCOMPARE(contents(err), QByteArray("error: 'abc' is not a valid integer value.\n"
                                       "error: List index out of bounds (0)\n"));
    std::fclose(out);
    std::fclose(err);
}

void TestTerminalChannels::initTestCase()
{
    // The terminal of these cases shows attributes, whatever the shell that runs the tests asks.
    qunsetenv("NO_COLOR");
    qputenv("TERM", "xterm");
}

void TestTerminalChannels::ansiAttributesOnATerminal()
{
    int master = -1;
    int slave = -1;
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE *out = ::fdopen(slave, "w");
    std::FILE *err = std::tmpfile();
    QVERIFY(out && err);
    {
        TerminalChannels channels([] { return QString(); }, out, err);
        writeSample(channels);
    }
    std::fclose(out);
    QByteArray shown = drainTerminal(master);
    ::close(master);
    shown.replace("\r\n", "\n");   // the terminal's own line ends

    // The first line predates any attribute; the later ones carry bold and their colour, and
    // the attributes are reset after each line; the status line stays plain.
    QCOMPARE(shown, QByteArray("Server5 start Ok: 30360\n"
                               "\x1b[1;32m[12:00:00] connected: 5 4242\x1b[0m\n"
                               "\x1b[1;31m[12:00:01] disconnected: 5\x1b[0m\n"
                               "status: Файл отправлен.\n"));
    std::fclose(err);
}

void TestTerminalChannels::portEditsAndIndicators()
{
    std::FILE *sink = std::tmpfile();
    TerminalChannels channels([] { return QString(); }, sink, sink);
    QVERIFY(channels.portEditEnabled(2));
    channels.setPortEditEnabled(2, false);
    QVERIFY(!channels.portEditEnabled(2));
    QVERIFY(!channels.indicator(0));
    channels.setIndicator(0, true);
    QVERIFY(channels.indicator(0));
    std::fclose(sink);
}

QTEST_APPLESS_MAIN(TestTerminalChannels)
#include "tst_terminalchannels.moc"
