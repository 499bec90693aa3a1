#include "engine/error.h"
#include "engine/messages.h"
#include "core/controller.h"
#include "support/controllertestaccess.h"
#include "support/epolltestmain.h"
#include "support/expectedframes.h"
#include "support/freeports.h"
#include "support/rawclient.h"
#include "support/recordingchannels.h"
#include "support/scriptedchooser.h"
#include "support/socketwaits.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <thread>

using namespace veclan;
using test::waitForReset;
using test::RawClient;

using veclan::test::freePort;

namespace {

const QByteArray kInitP5("\x5F\x57\x5F\x57\x5F\x57\x5F\x57\x4F", 9);
const QByteArray kInitP6(1, '\0');
const QByteArray kInitP7(2, '\0');
const QString kListIndex = QStringLiteral("List index out of bounds (0)");

QByteArray image(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 13 + 1);
    return bytes;
}

// The controller with recording channels, its servers on 127.0.0.1. The edits say 0, so each
// server opens where the system finds room unless a test types a number.
struct Rig {
    Rig()
    {
        channels.editTexts = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};
        controller.setListenAddress(QHostAddress::LocalHost);
    }

    PortServer &server(int i) { return ControllerTestAccess::server(controller, i); }
    quint16 port(int i) { return static_cast<quint16>(server(i).port()); }
    int listed(int i) { return server(i).connectionCount(); }
    ControllerState &state() { return ControllerTestAccess::state(controller); }

    // Connects a client to each port in turn, waiting for each connect event.
    bool connectAll(std::array<RawClient, 3> &clients)
    {
        for (int i = 0; i < 3; ++i) {
            if (!clients[static_cast<std::size_t>(i)].connectTo(port(i)))
                return false;
            if (!QTest::qWaitFor([&] { return listed(i) >= 1 && channels.indicators[static_cast<std::size_t>(i)]; }, 5000))
                return false;
        }
        return true;
    }

    // Start, then a client on each port: the three ports connected.
    bool startConnected(std::array<RawClient, 3> &clients)
    {
        controller.start(channels.editTexts);
        return connectAll(clients);
    }

    // ...then a load of an image of the given size completes the mask: true once P5 has had the
    // link initialisation.
    bool startLinked(std::array<RawClient, 3> &clients, int size = 300)
    {
        if (!startConnected(clients))
            return false;
        load(size);
        return QTest::qWaitFor([&] { return clients[0].poll() == kInitP5; }, 5000);
    }

    // One click of "Open File" choosing a fresh image of the given size.
    void load(int size)
    {
        const QString path = dir.filePath(QStringLiteral("image%1.rom").arg(++loads));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(image(size));
        file.close();
        chooser.choosePath(path);
        controller.loadImage();
    }

    test::RecordingChannels channels;
    test::ScriptedChooser chooser;
    Controller controller{channels, chooser};
    QTemporaryDir dir;
    int loads = 0;
};

// The 39-byte frames of a transfer of `rom` from offset 0, as the machine must see them on P6.
QByteArray framesOf(const QByteArray &rom)
{
    const int blocks = (rom.size() + 255) / 256;
    const QByteArray buf = rom.leftJustified(blocks * 256, '\0');
    const test::Bytes wire =
        test::joined(test::transferFrames(test::Bytes(buf.begin(), buf.end()), static_cast<std::uint8_t>(blocks)));
    return QByteArray(reinterpret_cast<const char *>(wire.data()), static_cast<qsizetype>(wire.size()));
}

} // namespace

class TestController : public QObject {
    Q_OBJECT
private slots:
    void serverFailuresAreSignalled_data();
    void serverFailuresAreSignalled();
    void loadOutcomesAreSignalled_data();
    void loadOutcomesAreSignalled();
    void startLinesTakeCurrentAttributes_data();
    void startLinesTakeCurrentAttributes();
    void portInUseAndSharedNumber();
    void textThatIsNoNumberEndsStart();
    void portOutsideRangeRefused_data();
    void portOutsideRangeRefused();
    void portZeroShowsBoundPort();
    void startWhileListening();
    void connectAndDisconnectLines_data();
    void connectAndDisconnectLines();
    void stopWithThreeClients();
    void sendAfterStopFails();
    void closeQueryClosesSilently();
    void twoClientsOnP5_data();
    void twoClientsOnP5();
    void bytesInOneSegmentReadOneByOne();
    void peerSendsThenCloses();
    void reconnectCompletesMask();
    void failingSendDisconnectsThenShowsError();
    void errorAfterSendsOfTheTurn_data();
    void errorAfterSendsOfTheTurn();
    void p6ThatNeverReadsEndsLikeAFailedSend();
    void strobeFindsItsP6ByteThroughWholeTransfer();
};

void TestController::startLinesTakeCurrentAttributes_data()
{
    QTest::addColumn<int>("before");     // -1: nothing set, else a LogColour
    QTest::addColumn<QString>("style");
    QTest::newRow("at start: the log's own attributes") << -1 << "regular default";
    QTest::newRow("after a connection line: bold green") << int(LogColour::Green) << "bold green";
    QTest::newRow("after a disconnection line: bold red") << int(LogColour::Red) << "bold red";
}

void TestController::startLinesTakeCurrentAttributes()
{
    QFETCH(int, before);
    QFETCH(QString, style);
    Rig rig;
    if (before >= 0) {
        rig.channels.setLogColour(static_cast<LogColour>(before));
        rig.channels.setLogBold();
    }
    rig.state().ReadyMask = kReadyImage;
    rig.controller.start(rig.channels.editTexts);
    QCOMPARE(rig.channels.styledLog(),
             (QStringList{style + ": Server5 start Ok: " + QString::number(rig.port(0)),
                          style + ": Server6 start Ok: " + QString::number(rig.port(1)),
                          style + ": Server7 start Ok: " + QString::number(rig.port(2))}));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(rig.server(i).isActive());
        QVERIFY(!rig.channels.editEnabled[static_cast<std::size_t>(i)]);
    }
    QCOMPARE(rig.state().ReadyMask, std::uint8_t(0));
    QVERIFY(rig.channels.errors.isEmpty());
}

void TestController::portInUseAndSharedNumber()
{
    Rig rig;
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    const QString taken = QString::number(other.serverPort());
    const QString shared = QString::number(freePort());
    rig.channels.editTexts = {taken, shared, shared};
    rig.controller.start(rig.channels.editTexts);
    // The failure turns the log bold red for the lines after it too.
    QCOMPARE(rig.channels.styledLog(),
             (QStringList{"bold red: Error start Server5: " + taken, "bold red: Server6 start Ok: " + shared,
                          "bold red: Error start Server7: " + shared}));
    QCOMPARE(rig.channels.editEnabled, (std::array<bool, 3>{true, false, true}));
    QVERIFY(rig.channels.errors.isEmpty());

    // A later Start tries only the servers still stopped.
    other.close();
    rig.channels.log.clear();
    rig.controller.start(rig.channels.editTexts);
    QCOMPARE(rig.channels.styledLog(),
             (QStringList{"bold red: Server5 start Ok: " + taken, "bold red: Error start Server7: " + shared}));
    QCOMPARE(rig.channels.editEnabled, (std::array<bool, 3>{false, false, true}));
}

void TestController::serverFailuresAreSignalled_data()
{
    QTest::addColumn<QStringList>("edits");       // "busy": a port another socket holds
    QTest::addColumn<QList<int>>("failed");       // servers, in the order of their signals
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("error");           // the error that ended the handler, if any

    const QString inUse = QStringLiteral("The bound address is already in use");
    const QString noNumber = QStringLiteral("'abc' is not a valid integer value");
    QTest::newRow("P5 in use") << QStringList{"busy", "0", "0"} << QList<int>{0} << inUse << QString();
    QTest::newRow("all three in use") << QStringList{"busy", "busy", "busy"} << QList<int>{0, 1, 2} << inUse
                                      << QString();
    QTest::newRow("P7 shares P6's number") << QStringList{"0", "shared", "shared"} << QList<int>{2} << inUse
                                           << QString();
    QTest::newRow("beyond 65535") << QStringList{"0", "70000", "0"} << QList<int>{1}
                                  << QStringLiteral("Invalid argument") << QString();
    // The text ends the handler: P7 is not tried.
    QTest::newRow("P6 no number") << QStringList{"0", "abc", "0"} << QList<int>{1} << noNumber << noNumber;
    QTest::newRow("all open") << QStringList{"0", "0", "0"} << QList<int>{} << QString() << QString();
}

void TestController::serverFailuresAreSignalled()
{
    QFETCH(QStringList, edits);
    QFETCH(QList<int>, failed);
    QFETCH(QString, reason);
    QFETCH(QString, error);

    Rig rig;
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
    edits.replaceInStrings(QStringLiteral("busy"), QString::number(busy.serverPort()));
    edits.replaceInStrings(QStringLiteral("shared"), QString::number(freePort()));
    for (int i = 0; i < 3; ++i)
        rig.channels.editTexts[static_cast<std::size_t>(i)] = edits[i];

    QList<int> signalled;
    connect(&rig.controller, &Controller::serverFailed, this,
            [&](int index, const QString &port, const QString &why) {
                // A server that could not open has its red line written before it is told.
                if (error.isEmpty())
                    QVERIFY(rig.channels.logTexts().last().startsWith(
                        QStringLiteral("Error start Server%1: ").arg(index + 5)));
                QCOMPARE(port, edits[index]);
                QCOMPARE(why, reason);
                signalled << index;
            });
    rig.controller.start(rig.channels.editTexts);
    QCOMPARE(signalled, failed);
    QCOMPARE(rig.channels.errors, error.isEmpty() ? QStringList() : QStringList{error});
}

void TestController::loadOutcomesAreSignalled_data()
{
    QTest::addColumn<QString>("choice");          // "cancel", a file name in the test's folder, or "."
    QTest::addColumn<int>("size");                // of the file, -1: none made
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("reason");

    const QString notOpened = QString::fromUtf8(msg::kFileNotOpened);
    QTest::newRow("image taken") << "ok.rom" << 300 << true << QString();
    QTest::newRow("largest image taken") << "big.rom" << 48895 << true << QString();
    QTest::newRow("dialog cancelled") << "cancel" << -1 << false << notOpened;
    QTest::newRow("no such file") << "missing.rom" << -1 << false << notOpened;
    QTest::newRow("a folder") << "." << -1 << false << notOpened;
    QTest::newRow("too large") << "huge.rom" << 48896 << false << QString::fromUtf8(msg::kFileTooLarge);
}

void TestController::loadOutcomesAreSignalled()
{
    QFETCH(QString, choice);
    QFETCH(int, size);
    QFETCH(bool, taken);
    QFETCH(QString, reason);

    Rig rig;
    const QString path = rig.dir.filePath(choice);
    if (size >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image(size));
    }
    if (choice == QLatin1String("cancel"))
        rig.chooser.cancel();
    else
        rig.chooser.choosePath(path);

    QSignalSpy loaded(&rig.controller, &Controller::imageLoaded);
    QSignalSpy refused(&rig.controller, &Controller::imageRefused);
    QCOMPARE(rig.controller.loadImage(), taken);
    QCOMPARE(loaded.size(), taken ? 1 : 0);
    QCOMPARE(refused.size(), taken ? 0 : 1);
    if (taken) {
        QCOMPARE(loaded.first().first().toString(), path);
    } else {
        // The reason is what the operator was shown.
        QCOMPARE(refused.first().first().value<Reason>().text, reason);
        QCOMPARE(rig.channels.statusTexts.last(), reason);
    }
}

void TestController::textThatIsNoNumberEndsStart()
{
    Rig rig;
    rig.channels.editTexts[1] = QStringLiteral("abc");
    rig.state().ReadyMask = kReadyAll;
    rig.controller.start(rig.channels.editTexts);
    QCOMPARE(rig.channels.logTexts(), QStringList{"Server5 start Ok: " + QString::number(rig.port(0))});
    QCOMPARE(rig.channels.errors, QStringList{QStringLiteral("'abc' is not a valid integer value")});
    QCOMPARE(rig.channels.calls.last(), QStringLiteral("error 'abc' is not a valid integer value"));
    QVERIFY(rig.server(0).isActive());
    QVERIFY(!rig.server(1).isActive());
    QVERIFY(!rig.server(2).isActive());
    QCOMPARE(rig.server(1).port(), 30361);    // kept from before
    QCOMPARE(rig.channels.editEnabled, (std::array<bool, 3>{false, true, true}));
    QCOMPARE(rig.state().ReadyMask, std::uint8_t(0));
}

void TestController::portOutsideRangeRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("70000") << "70000" << "70000";
    QTest::newRow("65536") << "65536" << "65536";
    QTest::newRow("-1") << "-1" << "-1";
    QTest::newRow("$FFFFFFFF, which is -1") << "$FFFFFFFF" << "-1";
}

void TestController::portOutsideRangeRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    Rig rig;
    rig.channels.editTexts[0] = text;
    rig.controller.start(rig.channels.editTexts);
    QCOMPARE(rig.channels.styledLog().first(), "bold red: Error start Server5: " + shown);
    QVERIFY(!rig.server(0).isActive());
    QVERIFY(rig.channels.editEnabled[0]);
    QVERIFY(rig.channels.errors.isEmpty());
}

void TestController::portZeroShowsBoundPort()
{
    Rig rig;
    rig.controller.start(rig.channels.editTexts);
    const int bound = rig.server(0).port();
    QVERIFY(bound > 0);
    QCOMPARE(rig.channels.logTexts().first(), "Server5 start Ok: " + QString::number(bound));
    RawClient a;
    QVERIFY(a.connectTo(static_cast<quint16>(bound)));
    QTRY_COMPARE(rig.listed(0), 1);
    rig.controller.stop();
    QCOMPARE(rig.channels.logTexts().at(4), "Server5 Stop: " + QString::number(bound));
}

void TestController::startWhileListening()
{
    Rig rig;
    rig.controller.start(rig.channels.editTexts);
    RawClient a;
    QVERIFY(a.connectTo(rig.port(0)));
    QTRY_COMPARE(rig.state().ReadyMask, kReadyP5);
    rig.state().ReadyMask |= kReadyImage;
    const std::size_t lines = rig.channels.log.size();

    rig.controller.start(rig.channels.editTexts);
    QCOMPARE(rig.channels.log.size(), lines);
    QCOMPARE(rig.state().ReadyMask, std::uint8_t(0));
    QCOMPARE(rig.listed(0), 1);
    QVERIFY(rig.channels.indicators[0]);
    QVERIFY(rig.channels.errors.isEmpty());
}

void TestController::connectAndDisconnectLines_data()
{
    QTest::addColumn<int>("server");
    QTest::newRow("P5") << 0;
    QTest::newRow("P6") << 1;
    QTest::newRow("P7") << 2;
}

void TestController::connectAndDisconnectLines()
{
    QFETCH(int, server);
    const QString digit = QString::number(5 + server);
    Rig rig;
    rig.controller.start(rig.channels.editTexts);
    rig.channels.calls.clear();
    rig.channels.clock = QStringLiteral("9:05:07 PM");
    RawClient a;
    QVERIFY(a.connectTo(rig.port(server)));
    const quint16 peer = a.localPort();
    QTRY_VERIFY(rig.channels.indicators[static_cast<std::size_t>(server)]);
    QCOMPARE(rig.state().ReadyMask, std::uint8_t(1 << server));
    a.close();
    QTRY_VERIFY(!rig.channels.indicators[static_cast<std::size_t>(server)]);
    QCOMPARE(rig.state().ReadyMask, std::uint8_t(0));

    const QString connected = "[9:05:07 PM] connected: " + digit + " " + QString::number(peer);
    const QString disconnected = "[9:05:07 PM] disconnected: " + digit;
    QCOMPARE(rig.channels.calls,
             (QStringList{"colour green", "bold", "time", "append " + connected, "tick " + QString::number(server),
                          "colour red", "bold", "time", "append " + disconnected,
                          "untick " + QString::number(server)}));
    QCOMPARE(rig.channels.styledLog().mid(3),
             (QStringList{"bold green: " + connected, "bold red: " + disconnected}));
}

void TestController::stopWithThreeClients()
{
    Rig rig;
    std::array<RawClient, 3> clients;
    QVERIFY(rig.startConnected(clients));
    rig.channels.log.clear();

    rig.controller.stop();
    QCOMPARE(rig.channels.styledLog(),
             (QStringList{"bold green: Server5 Stop: " + QString::number(rig.port(0)),
                          "bold green: Server6 Stop: " + QString::number(rig.port(1)),
                          "bold green: Server7 Stop: " + QString::number(rig.port(2))}));
    for (RawClient &c : clients)
        QTRY_VERIFY(c.peerClosed());
    // No disconnect event: the ticks and the bits stay. That none comes is the thing shown, so
    // the loop is given a moment to bring one.
    QTest::qWait(20);
    QCOMPARE(rig.channels.log.size(), std::size_t(3));
    QCOMPARE(rig.channels.indicators, (std::array<bool, 3>{true, true, true}));
    QCOMPARE(rig.state().ReadyMask, std::uint8_t(kReadyP5 | kReadyP6 | kReadyP7));
    QCOMPARE(rig.channels.editEnabled, (std::array<bool, 3>{true, true, true}));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!rig.server(i).isActive());
        QCOMPARE(rig.listed(i), 0);
    }
    // A second Stop finds nothing listening.
    rig.controller.stop();
    QCOMPARE(rig.channels.log.size(), std::size_t(3));

    // Start opens the same numbers again at once, although the closed connections linger.
    for (int i = 0; i < 3; ++i)
        rig.channels.editTexts[static_cast<std::size_t>(i)] = QString::number(rig.port(i));
    rig.controller.start(rig.channels.editTexts);
    QCOMPARE(rig.channels.logTexts().mid(3),
             (QStringList{"Server5 start Ok: " + rig.channels.editTexts[0],
                          "Server6 start Ok: " + rig.channels.editTexts[1],
                          "Server7 start Ok: " + rig.channels.editTexts[2]}));
    QCOMPARE(rig.state().ReadyMask, std::uint8_t(0));
    QCOMPARE(rig.channels.indicators, (std::array<bool, 3>{true, true, true}));
}

void TestController::sendAfterStopFails()
{
    Rig rig;
    std::array<RawClient, 3> clients;
    QVERIFY(rig.startConnected(clients));
    rig.controller.stop();
    rig.state().LinkState = LinkState::DataOut;

    // The load completes the stale mask; the initialisation finds no client on P5.
    rig.load(300);
    QCOMPARE(rig.channels.errors, QStringList{kListIndex});
    QCOMPARE(rig.state().ReadyMask, kReadyAll);
    QCOMPARE(rig.state().LinkState, LinkState::DataOut);
    QCOMPARE(rig.state().PulseLow, std::uint8_t(0x60));
}

void TestController::closeQueryClosesSilently()
{
    Rig rig;
    std::array<RawClient, 3> clients;
    QVERIFY(rig.startConnected(clients));
    const QStringList before = rig.channels.logTexts();
    rig.controller.shutdown();
    for (RawClient &c : clients)
        QTRY_VERIFY(c.peerClosed());
    // No line is the thing shown: the loop is given a moment to bring a disconnect.
    QTest::qWait(20);
    QCOMPARE(rig.channels.logTexts(), before);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!rig.server(i).isActive());
    QCOMPARE(rig.channels.indicators, (std::array<bool, 3>{true, true, true}));
}

void TestController::twoClientsOnP5_data()
{
    QTest::addColumn<int>("leaving");
    QTest::addColumn<bool>("reset");
    QTest::newRow("the first closes") << 0 << false;
    QTest::newRow("the second closes") << 1 << false;
    QTest::newRow("the first is reset") << 0 << true;
}

void TestController::twoClientsOnP5()
{
    QFETCH(int, leaving);
    QFETCH(bool, reset);
    Rig rig;
    std::array<RawClient, 3> clients;
    QVERIFY(rig.startLinked(clients));

    // The second client completes the mask again; the initialisation goes to the first.
    RawClient second;
    QVERIFY(second.connectTo(rig.port(0)));
    QTRY_COMPARE(rig.listed(0), 2);
    QTRY_COMPARE(clients[0].poll(), kInitP5 + kInitP5);
    QTRY_COMPARE(clients[2].poll(), kInitP7 + kInitP7);
    QCOMPARE(second.poll(), QByteArray());
    QCOMPARE(rig.channels.logTexts().filter(QStringLiteral("connected: 5")).size(), 2);

    RawClient &gone = leaving == 0 ? clients[0] : second;
    if (reset)
        gone.reset();
    else
        gone.close();
    QTRY_COMPARE(rig.channels.logTexts().last(), QStringLiteral("[12:34:56] disconnected: 5"));
    QVERIFY(!rig.channels.indicators[0]);
    QCOMPARE(rig.state().ReadyMask, std::uint8_t(kReadyAll & ~kReadyP5));
    QTRY_COMPARE(rig.listed(0), 1);
    QVERIFY(rig.channels.errors.isEmpty());
}

void TestController::bytesInOneSegmentReadOneByOne()
{
    Rig rig;
    std::array<RawClient, 3> clients;
    QVERIFY(rig.startLinked(clients));
    clients[0].clearReceived();

    // Three of the five bytes are acknowledgements; each call must find its own byte latched.
    QVERIFY(clients[0].send(QByteArray("\x00\x07\x00\x00\x07", 5)));
    QTRY_COMPARE(rig.state().InP5, std::uint8_t(0x07));
    QTRY_COMPARE(clients[0].poll(), QByteArray("\x70\x60\x70\x60\x70\x60\x70", 7));
    QCOMPARE(rig.state().LinkState, LinkState::HandshakeDone);
    QCOMPARE(clients[1].poll(), kInitP6 + QByteArray("\x55"));
}

void TestController::peerSendsThenCloses()
{
    Rig rig;
    std::array<RawClient, 3> clients;
    QVERIFY(rig.startLinked(clients));
    // A second client on P5: the answers to its bytes go to the first one, which stays.
    RawClient second;
    QVERIFY(second.connectTo(rig.port(0)));
    QTRY_COMPARE(clients[0].poll(), kInitP5 + kInitP5);
    int linkStateAtDisconnect = -1;
    int latchAtDisconnect = -1;
    rig.channels.onAppend = [&](const test::LogLine &line) {
        if (line.text.contains(QStringLiteral("disconnected: 5"))) {
            linkStateAtDisconnect = int(rig.state().LinkState);
            latchAtDisconnect = rig.state().InP5;
        }
    };
    QVERIFY(second.send(QByteArray("\x00\x00\x00\x09", 4)));
    second.close();
    QTRY_VERIFY(!rig.channels.indicators[0]);
    // All four bytes were handled before the disconnect line: three acknowledgements, then 9.
    QCOMPARE(linkStateAtDisconnect, int(LinkState::HandshakeDone));
    QCOMPARE(latchAtDisconnect, 9);
    QTRY_COMPARE(clients[0].poll(), kInitP5 + kInitP5 + QByteArray("\x70\x60\x70\x60\x70\x60\x70", 7));
    QVERIFY(rig.channels.errors.isEmpty());
}

void TestController::reconnectCompletesMask()
{
    Rig rig;
    std::array<RawClient, 3> clients;
    QVERIFY(rig.startLinked(clients));
    QTRY_COMPARE(clients[2].poll(), kInitP7);

    clients[2].close();
    QTRY_COMPARE(rig.state().ReadyMask, std::uint8_t(kReadyAll & ~kReadyP7));
    QTRY_COMPARE(rig.listed(2), 0);
    RawClient again;
    QVERIFY(again.connectTo(rig.port(2)));
    QTRY_COMPARE(again.poll(), kInitP7);
    QTRY_COMPARE(clients[0].poll(), kInitP5 + kInitP5);
    QTRY_COMPARE(clients[1].poll(), kInitP6 + kInitP6);
    QCOMPARE(rig.state().ReadyMask, kReadyAll);
    QCOMPARE(rig.channels.logTexts().last(), "[12:34:56] connected: 7 " + QString::number(again.localPort()));
}

void TestController::failingSendDisconnectsThenShowsError()
{
    Rig rig;
    std::array<RawClient, 3> clients;
    QVERIFY(rig.startLinked(clients));
    rig.state().LinkState = LinkState::DataOut;
    rig.channels.calls.clear();

    // The reset reaches the system, but not yet the event loop; the next load's
    // initialisation queues P5's first byte and hands it over when it turns to P6.
    clients[0].reset();
    QVERIFY(waitForReset(static_cast<int>(rig.server(0).connection(0)->socketDescriptor())));
    rig.load(600);

    QCOMPARE(rig.channels.errors.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^Windows socket error: .+ \\((104|32)\\), on API 'send'$"))
                 .match(rig.channels.errors.first()).hasMatch(),
             qPrintable(rig.channels.errors.first()));
    // The disconnect handler ran inside the send, before the error was shown.
    const QStringList tail = rig.channels.calls.mid(rig.channels.calls.size() - 6);
    QCOMPARE(tail, (QStringList{"colour red", "bold", "time", "append [12:34:56] disconnected: 5", "untick 0",
                                "error " + rig.channels.errors.first()}));
    QCOMPARE(rig.state().ReadyMask, std::uint8_t(kReadyAll & ~kReadyP5));
    // The initialisation ended at its second row; the load ended with it.
    QCOMPARE(rig.state().LinkState, LinkState::DataOut);
    QCOMPARE(rig.state().BlockCount, std::uint8_t(2));
    QTRY_COMPARE(clients[1].poll(), kInitP6);
    QTRY_COMPARE(rig.listed(0), 0);
    // Still only row 2 on P6, after the turns of the loop that removed P5's client.
    QCOMPARE(clients[1].poll(), kInitP6);
}

void TestController::errorAfterSendsOfTheTurn_data()
{
    QTest::addColumn<bool>("resetMeanwhile");
    QTest::newRow("the turn's last run goes out") << false;
    QTest::newRow("a reset after the initialisation: its bytes were out before it") << true;
}

void TestController::errorAfterSendsOfTheTurn()
{
    QFETCH(bool, resetMeanwhile);
    Rig rig;
    rig.controller.start(rig.channels.editTexts);
    std::array<RawClient, 3> clients;
    QVERIFY(rig.connectAll(clients));
    const int p5 = static_cast<int>(rig.server(0).first()->socketDescriptor());
    // A later step of the load fails, after P5's client may have gone: the initialisation's
    // last byte reached the system before the load went on, so only the step's error ends it.
    const QString stepError = QStringLiteral("the step after the status line failed");
    rig.channels.onStatus = [&](const QString &) {
        if (resetMeanwhile) {
            clients[0].reset();
            QVERIFY(waitForReset(p5));
        }
        throw Error(stepError.toStdString());
    };
    rig.load(300);
    rig.channels.onStatus = nullptr;

    QCOMPARE(rig.channels.errors, QStringList{stepError});
    if (!resetMeanwhile) {
        // What the handler sent before its error reaches the machine.
        QTRY_COMPARE(clients[0].poll(), kInitP5);
        return;
    }
    // The event loop finds the reset on its own, as a disconnect.
    QTRY_VERIFY(rig.channels.calls.contains(QStringLiteral("append [12:34:56] disconnected: 5")));
    QCOMPARE(rig.channels.errors, QStringList{stepError});
}

void TestController::p6ThatNeverReadsEndsLikeAFailedSend()
{
    constexpr qint64 bound = 4096;
    Rig rig;
    for (int i = 0; i < 3; ++i)
        rig.server(i).setOutputBound(bound);
    rig.controller.start(rig.channels.editTexts);
    // P6 never reads and the system holds only a few kilobytes for it; P5 and P7 read.
    std::array<RawClient, 3> clients;
    QVERIFY(clients[0].connectTo(rig.port(0)));
    QVERIFY(clients[1].connectTo(rig.port(1), 2048));
    QVERIFY(clients[2].connectTo(rig.port(2)));
    QTRY_COMPARE(rig.state().ReadyMask, std::uint8_t(kReadyP5 | kReadyP6 | kReadyP7));
    const int small = 4096;
    ::setsockopt(static_cast<int>(rig.server(1).connection(0)->socketDescriptor()), SOL_SOCKET,
                 SO_SNDBUF, &small, sizeof small);
    rig.load(48895);

    // Acknowledgements a few at a time, as a machine gives them, until the frames that P6
    // cannot take pass the bound: some 200 kB would go to P6 in the whole transfer.
    const int p5 = static_cast<int>(rig.server(0).first()->socketDescriptor());
    const QByteArray acks(64, '\0');
    for (int round = 0; round < 2000 && rig.channels.errors.isEmpty(); ++round) {
        QVERIFY(clients[0].send(acks));
        QVERIFY(QTest::qWaitFor([&] { return test::waitingInput(p5) == 0; }, 5000));
        clients[0].poll();
    }
    QVERIFY(!rig.channels.errors.isEmpty());
    QVERIFY2(QRegularExpression(QStringLiteral("^Windows socket error: .+ \\(11\\), on API 'send'$"))
                 .match(rig.channels.errors.first()).hasMatch(),
             qPrintable(rig.channels.errors.first()));
    // The disconnect handler ran inside the failing send, before its error was shown.
    const qsizetype failedAt = rig.channels.calls.indexOf("error " + rig.channels.errors.first());
    QVERIFY(failedAt > 0);
    QCOMPARE(rig.channels.calls.at(failedAt - 1), QStringLiteral("untick 1"));
    QTRY_COMPARE(rig.listed(1), 0);
    QCOMPARE(rig.state().ReadyMask & kReadyP6, 0);

    // More acknowledgements than the whole transfer needs find no P6: nothing claims that the
    // image was sent. They have all been handled once P5's end holds none and a pass of the
    // event loop adds no error.
    QVERIFY(clients[0].send(QByteArray(70000, '\0')));
    qsizetype errors = -1;
    QTRY_VERIFY_WITH_TIMEOUT(std::exchange(errors, rig.channels.errors.size()) == rig.channels.errors.size()
                                 && test::waitingInput(p5) == 0,
                             20000);
    QVERIFY(!rig.channels.statusTexts.contains(QString::fromUtf8(msg::kFileSent)));
}

void TestController::strobeFindsItsP6ByteThroughWholeTransfer()
{
    Rig rig;
    rig.controller.start(rig.channels.editTexts);
    const QByteArray rom = image(300);
    rig.load(300);
    QCOMPARE(rig.state().BlockCount, std::uint8_t(2));
    const std::array<quint16, 3> ports{rig.port(0), rig.port(1), rig.port(2)};

    // The machine's side: wait for each strobe on P5, read P6 at once, acknowledge. The
    // system stamps each segment with its arrival, which tells the order of the two ports
    // however late this thread gets to look.
    std::atomic<bool> done{false};
    QString failure;
    QByteArray p6;
    int strobes = 0;
    int stamped = 0;
    std::thread machine([&] {
        std::array<RawClient, 3> c;
        auto fail = [&](const QString &why) { failure = why; done = true; };
        for (int i = 0; i < 3; ++i) {
            if (!c[static_cast<std::size_t>(i)].connectTo(ports[static_cast<std::size_t>(i)]))
                return fail(QStringLiteral("no connection"));
            c[static_cast<std::size_t>(i)].enableTimestamps();
        }
        if (c[0].readExactly(9) != kInitP5 || c[1].readExactly(1) != kInitP6 || c[2].readExactly(2) != kInitP7)
            return fail(QStringLiteral("no initialisation"));
        char previous = 0;
        qint64 p6Arrived = 0;
        c[0].send(0);
        constexpr int kStrobes = 3 + 2 * 9 * 39;
        while (strobes < kStrobes) {
            const QByteArray b = c[0].readExactly(1);
            if (b.size() != 1)
                return fail(QStringLiteral("P5 fell silent after %1 strobes").arg(strobes));
            if (previous == '\x60' && b[0] == '\x70') {
                ++strobes;
                const qint64 strobeArrived = c[0].lastTimestamp();
                // The byte this strobe announces must be there already.
                const int k = strobes - 4;
                const int needed = strobes <= 3 ? 1 : 1 + (k / 39) * 39 + k % 39 + 1;
                const qsizetype had = c[1].received().size();
                if (c[1].poll().size() > had)
                    p6Arrived = c[1].lastTimestamp();
                p6 = c[1].received().mid(1);
                if (p6.size() < needed)
                    return fail(QStringLiteral("strobe %1 found %2 of its %3 P6 bytes").arg(strobes).arg(p6.size()).arg(needed));
                if (p6Arrived != 0 && strobeArrived != 0) {
                    ++stamped;
                    if (p6Arrived > strobeArrived)
                        return fail(QStringLiteral("strobe %1 arrived %2 ns before its P6 byte")
                                        .arg(strobes).arg(p6Arrived - strobeArrived));
                }
                c[0].send(0);
            }
            previous = b[0];
        }
        done = true;
    });
    // Every wait of the machine is bounded, so it ends on its own even when this gives up.
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 30000);
    machine.join();
    QVERIFY(finished);
    QCOMPARE(failure, QString());
    QCOMPARE(strobes, 3 + 2 * 9 * 39);
    // The system stamps segments once the first socket has asked; the first few may lack it.
    QVERIFY(stamped > strobes / 2);
    QCOMPARE(p6, QByteArray("\x55") + framesOf(rom));
    QTRY_COMPARE(rig.channels.statusTexts.last(), QString::fromUtf8(msg::kFileSent));
    QVERIFY(rig.channels.errors.isEmpty());
}

VECLAN_EPOLL_TEST_MAIN(TestController)
#include "tst_controller.moc"
