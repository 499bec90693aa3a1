// How the built program starts and ends: which front end a display allows (and --help and
// --version without one), a server that does not open told on standard error, and the
// termination signals, once or repeated, in both front ends.

#include "support/freeports.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <unistd.h>

using veclan::test::freePort;

namespace {

const QString kVeclan = QStringLiteral(VECLAN_BINARY);
constexpr int kBoundMs = 10000;
constexpr int kStreamSignals = 600;

const QStringList kLoopback = {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("--ports"), QStringLiteral("0,0,0")};

// An X display number with no server behind it.
QString deadDisplay()
{
    for (int n = 99; n < 199; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return QStringLiteral(":199");
}

// The test's environment without any display, then the given changes: "NAME=value" sets,
// "NAME" alone removes.
QProcessEnvironment environment(const QStringList &changes)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    for (const QString &change : changes) {
        const qsizetype eq = change.indexOf(u'=');
        if (eq < 0)
            env.remove(change);
        else
            env.insert(change.left(eq), change.mid(eq + 1).replace(QLatin1String("%DEAD%"), deadDisplay()));
    }
    return env;
}

bool connects(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

} // namespace

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void frontEndFollowsTheDisplay_data();
    void frontEndFollowsTheDisplay();
    void everyHelpOptionPrints_data();
    void everyHelpOptionPrints();
    void serverThatDoesNotOpenIsTold_data();
    void serverThatDoesNotOpenIsTold();
    void terminationSignalsCloseTheProgram_data();
    void terminationSignalsCloseTheProgram();
};

void TestProgram::frontEndFollowsTheDisplay_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("headless");    // the servers start and "quit" on standard input ends it
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");      // what standard error says; empty: nothing at all
    QTest::addColumn<QString>("out");      // how standard output begins

    const QString note = QStringLiteral(", running headless (commands on standard input)");
    QTest::newRow("no display") << QStringList{} << kLoopback << true << 0
                                << QStringLiteral("veclan: no display found") + note << "Server5 start Ok: ";
    QTest::newRow("a display with nothing there") << QStringList{"DISPLAY=%DEAD%"} << kLoopback << true << 0
                                                  << QStringLiteral("veclan: cannot open display %DEAD%") + note
                                                  << "Server5 start Ok: ";
    QTest::newRow("xcb asked for, nothing there")
        << QStringList{"DISPLAY=%DEAD%", "QT_QPA_PLATFORM=xcb"} << kLoopback << true << 0
        << QStringLiteral("veclan: cannot open the display of QT_QPA_PLATFORM=xcb") + note << "Server5 start Ok: ";
    QTest::newRow("a wayland socket that is not there")
        << QStringList{"WAYLAND_DISPLAY=/nonexistent/wayland-9"} << kLoopback << true << 0
        << QStringLiteral("veclan: cannot open display /nonexistent/wayland-9") + note << "Server5 start Ok: ";
    QTest::newRow("--headless needs no note") << QStringList{"DISPLAY=%DEAD%"}
                                              << QStringList{"--headless"} + kLoopback << true << 0 << QString()
                                              << "Server5 start Ok: ";
    QTest::newRow("--version, display with nothing there")
        << QStringList{"DISPLAY=%DEAD%"} << QStringList{"--version"} << false << 0 << QString() << "veclan 1.";
    QTest::newRow("--help, display with nothing there")
        << QStringList{"DISPLAY=%DEAD%"} << QStringList{"--help"} << false << 0 << QString() << "Usage: ";
    QTest::newRow("--version, xcb with nothing there")
        << QStringList{"DISPLAY=%DEAD%", "QT_QPA_PLATFORM=xcb"} << QStringList{"--version"} << false << 0
        << QString() << "veclan 1.";
    QTest::newRow("usage error, display with nothing there")
        << QStringList{"DISPLAY=%DEAD%"} << QStringList{"--bogus"} << false << 2
        << QStringLiteral("veclan: Unknown option 'bogus'.\nTry 'veclan --help'.") << QString();
    QTest::newRow("--version with a window") << QStringList{"QT_QPA_PLATFORM=offscreen"}
                                             << QStringList{"--version"} << false << 0 << QString() << "veclan 1.";
}

void TestProgram::frontEndFollowsTheDisplay()
{
    QFETCH(QStringList, env);
    QFETCH(QStringList, args);
    QFETCH(bool, headless);
    QFETCH(int, status);
    QFETCH(QString, err);
    QFETCH(QString, out);
    err.replace(QLatin1String("%DEAD%"), deadDisplay());

    QProcess veclan;
    veclan.setProcessEnvironment(environment(env));
    veclan.start(kVeclan, args);
    QVERIFY(veclan.waitForStarted(kBoundMs));
    if (headless)
        veclan.write("quit\n");
    const bool ended = veclan.waitForFinished(kBoundMs);
    if (!ended)
        veclan.kill();
    QVERIFY2(ended, "the program did not end: no headless front end reading standard input?");
    QCOMPARE(veclan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(veclan.exitCode(), status);
    QCOMPARE(QString::fromUtf8(veclan.readAllStandardError()).trimmed(), err);
    const QString shown = QString::fromUtf8(veclan.readAllStandardOutput());
    QVERIFY2(shown.startsWith(out), qPrintable(shown));
}

// Each help option that the usage offers prints it and ends, with a display as without one: a
// window that opened instead would keep the program running past the bound.
void TestProgram::everyHelpOptionPrints_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("option");
    for (const char *option : {"-h", "--help", "--help-all"}) {
        QTest::addRow("%s, with a window", option) << QStringList{"QT_QPA_PLATFORM=offscreen"} << option;
        QTest::addRow("%s, no display", option) << QStringList{} << option;
    }
}

void TestProgram::everyHelpOptionPrints()
{
    QFETCH(QStringList, env);
    QFETCH(QString, option);

    QProcess veclan;
    veclan.setProcessEnvironment(environment(env));
    veclan.start(kVeclan, kLoopback + QStringList{option});
    const bool ended = veclan.waitForFinished(kBoundMs);
    if (!ended)
        veclan.kill();
    QVERIFY2(ended, "the program ran on instead of printing its usage");
    QCOMPARE(veclan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(veclan.exitCode(), 0);
    const QString out = QString::fromUtf8(veclan.readAllStandardOutput());
    QVERIFY2(out.startsWith(QStringLiteral("Usage: ")), qPrintable(out));
    for (const char *listed : {"-h, --help", "--help-all"})
        QVERIFY2(out.contains(QLatin1String(listed)), listed);
    QCOMPARE(QString::fromUtf8(veclan.readAllStandardError()), QString());
}

void TestProgram::serverThatDoesNotOpenIsTold_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<QString>("p6");       // the text for P6; %BUSY%: a port another program holds
    QTest::addColumn<QString>("reason");   // after "veclan: Server6 cannot listen on port P6: "
    QTest::addColumn<QString>("logLine");  // headless: the log line, as ever

    for (const bool window : {false, true}) {
        const char *frontEnd = window ? "window" : "headless";
        QTest::addRow("%s, a port in use", frontEnd)
            << window << "%BUSY%" << "The bound address is already in use" << "Error start Server6: %BUSY%";
        // The text ends the start there, as a typed one does; no log line for it.
        QTest::addRow("%s, no number", frontEnd) << window << "x6" << "'x6' is not a valid integer value" << "";
    }
}

// Without --once too: the program runs on, the reason is on standard error, and the log line
// stays as it is.
void TestProgram::serverThatDoesNotOpenIsTold()
{
    QFETCH(bool, window);
    QFETCH(QString, p6);
    QFETCH(QString, reason);
    QFETCH(QString, logLine);

    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::AnyIPv4, 0));
    const QString busyPort = QString::number(busy.serverPort());
    p6.replace(QLatin1String("%BUSY%"), busyPort);
    logLine.replace(QLatin1String("%BUSY%"), busyPort);
    QProcess veclan;
    veclan.setProcessEnvironment(environment(window ? QStringList{"QT_QPA_PLATFORM=offscreen"} : QStringList{}));
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--ports"),
                     QStringLiteral("0,%1,0").arg(p6)};
    if (!window)
        args.prepend(QStringLiteral("--headless"));
    veclan.start(kVeclan, args);
    QVERIFY(veclan.waitForStarted(kBoundMs));

    const QString told = QStringLiteral("veclan: Server6 cannot listen on port %1: %2").arg(p6, reason);
    QString err;
    QVERIFY2(QTest::qWaitFor([&] {
        err += QString::fromUtf8(veclan.readAllStandardError());
        return err.split(u'\n').contains(told) || veclan.state() != QProcess::Running;
    }, kBoundMs), qPrintable(err));
    QVERIFY2(err.split(u'\n').contains(told), qPrintable(err));
    QCOMPARE(veclan.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(veclan.processId()), SIGTERM);
    const bool ended = veclan.waitForFinished(kBoundMs);
    if (!ended)
        veclan.kill();
    QVERIFY(ended);
    QCOMPARE(veclan.exitCode(), 0);
    if (!window && !logLine.isEmpty())
        QVERIFY2(QString::fromUtf8(veclan.readAllStandardOutput()).split(u'\n').contains(logLine), qPrintable(logLine));
}

void TestProgram::terminationSignalsCloseTheProgram_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<int>("signal");
    // Sent back to back, as `timeout` and terminals may; 0: one every half millisecond for a
    // while, so that some arrive while the program is ending and after its event loop is gone.
    QTest::addColumn<int>("count");

    for (const bool window : {false, true}) {
        for (const auto &[name, signal] : {std::pair{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}}) {
            QTest::addRow("%s, %s once", window ? "window" : "headless", name) << window << signal << 1;
            QTest::addRow("%s, %s twice", window ? "window" : "headless", name) << window << signal << 2;
            QTest::addRow("%s, %s all along its end", window ? "window" : "headless", name)
                << window << signal << 0;
        }
    }
}

void TestProgram::terminationSignalsCloseTheProgram()
{
    QFETCH(bool, window);
    QFETCH(int, signal);
    QFETCH(int, count);

    const quint16 port = freePort();
    const QString ports = QStringLiteral("%1,0,0").arg(port);
    QProcess veclan;
    veclan.setProcessEnvironment(environment(window ? QStringList{"QT_QPA_PLATFORM=offscreen"} : QStringList{}));
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--ports"), ports};
    if (!window)
        args.prepend(QStringLiteral("--headless"));
    veclan.start(kVeclan, args);
    QVERIFY(veclan.waitForStarted(kBoundMs));

    // Up and serving: a client on P5 gets through.
    QTcpSocket client;
    QVERIFY(QTest::qWaitFor([&] {
        if (veclan.state() != QProcess::Running)
            return true;
        client.connectToHost(QHostAddress::LocalHost, port);
        return client.waitForConnected(200);
    }, kBoundMs));
    QCOMPARE(veclan.state(), QProcess::Running);

    const auto pid = static_cast<pid_t>(veclan.processId());
    for (int i = 0; i < count; ++i)
        ::kill(pid, signal);
    // The child is not reaped before waitForFinished below, so its pid stays its own.
    for (int i = 0; count == 0 && i < kStreamSignals; ++i) {
        ::kill(pid, signal);
        ::usleep(500);
    }
    const bool ended = veclan.waitForFinished(kBoundMs);
    if (!ended)
        veclan.kill();
    QVERIFY2(ended, "a termination signal did not end the program");
    QCOMPARE(veclan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(veclan.exitCode(), 0);
    // Through the close query: the servers closed, without a line in the log.
    QVERIFY(!connects(port));
    QVERIFY(!QString::fromUtf8(veclan.readAllStandardOutput()).contains(QStringLiteral("disconnected")));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
