// Attributes on a terminal, as the user's environment allows them: the built program, headless,
// writes its log to a pseudo-terminal, with a bold red line to show (a port another socket
// holds), under the values of NO_COLOR and TERM that decide.

#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

const QString kVeclan = QStringLiteral(VECLAN_BINARY);
constexpr int kBoundMs = 10000;

// Everything the program wrote to the terminal until it ended, bounded in time.
QByteArray readUntilEnd(int master, QProcess &process)
{
    QByteArray all;
    QDeadlineTimer deadline(kBoundMs);
    for (;;) {
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                all.append(buffer, n);
                continue;
            }
            break;   // EIO: every writer of the terminal has gone
        }
        if (deadline.hasExpired() || process.waitForFinished(0))
            break;
    }
    return all;
}

} // namespace

class TestColour : public QObject {
    Q_OBJECT
private slots:
    void attributesOnlyWhereAllowed_data();
    void attributesOnlyWhereAllowed();
};

void TestColour::attributesOnlyWhereAllowed_data()
{
    QTest::addColumn<QStringList>("env");   // "NAME=value" sets, "NAME" alone removes
    QTest::addColumn<bool>("colour");

    QTest::newRow("a terminal") << QStringList{"TERM=xterm-256color", "NO_COLOR"} << true;
    QTest::newRow("TERM unset") << QStringList{"TERM", "NO_COLOR"} << true;
    QTest::newRow("NO_COLOR=1") << QStringList{"TERM=xterm", "NO_COLOR=1"} << false;
    QTest::newRow("NO_COLOR=0 asks for none too") << QStringList{"TERM=xterm", "NO_COLOR=0"} << false;
    QTest::newRow("NO_COLOR empty counts as unset") << QStringList{"TERM=xterm", "NO_COLOR="} << true;
    QTest::newRow("TERM=dumb") << QStringList{"TERM=dumb", "NO_COLOR"} << false;
    QTest::newRow("TERM=dumb and NO_COLOR") << QStringList{"TERM=dumb", "NO_COLOR=1"} << false;
}

void TestColour::attributesOnlyWhereAllowed()
{
    QFETCH(QStringList, env);
    QFETCH(bool, colour);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &change : env) {
        const qsizetype eq = change.indexOf(u'=');
        if (eq < 0)
            environment.remove(change);
        else
            environment.insert(change.left(eq), change.mid(eq + 1));
    }
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost, 0));

    int master = -1;
    int slave = -1;
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    QProcess veclan;
    veclan.setProcessEnvironment(environment);
    // Standard output and error on the terminal; standard input stays the test's pipe.
    veclan.setChildProcessModifier([slave] {
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::close(slave);
    });
    veclan.start(kVeclan, {QStringLiteral("--headless"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("--ports"), QStringLiteral("%1,0,0").arg(busy.serverPort())});
    ::close(slave);
    QVERIFY(veclan.waitForStarted(kBoundMs));
    veclan.write("quit\n");
    const QByteArray shown = readUntilEnd(master, veclan);
    ::close(master);
    // waitForFinished() answers false for a process that has already ended, as the reading
    // may have found.
    QVERIFY(veclan.state() == QProcess::NotRunning || veclan.waitForFinished(kBoundMs));
    QCOMPARE(veclan.exitCode(), 0);

    const QByteArray red = QByteArrayLiteral("\x1b[1;31mError start Server5: ") + QByteArray::number(busy.serverPort());
    QVERIFY2(shown.contains("Error start Server5: " + QByteArray::number(busy.serverPort())), shown.constData());
    if (colour)
        QVERIFY2(shown.contains(red), shown.constData());
    else
        QVERIFY2(!shown.contains('\x1b'), shown.constData());
}

QTEST_GUILESS_MAIN(TestColour)
#include "tst_colour.moc"
