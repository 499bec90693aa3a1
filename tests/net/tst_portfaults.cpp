// The port layer where small slips hide: waiting bytes that must go out every time the system
// holds some back, a write notifier that must go quiet once they are out, the order of a
// later failure and its disconnect, which failure ends a turn, the slice one pass may read,
// the highest port, and which port a byte came from.

#include "engine/engine.h"
#include "engine/error.h"
#include "core/controller.h"
#include "support/bytebybyte.h"
#include "support/controllertestaccess.h"
#include "net/portserver.h"
#include "net/portset.h"
#include "support/epolltestmain.h"
#include "support/rawclient.h"
#include "support/recordingchannels.h"
#include "support/scriptedchooser.h"
#include "support/socketwaits.h"

#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>

#include <array>

using namespace veclan;
using test::failureOf;
using test::waitForReset;
using test::RawClient;

namespace {

const QRegularExpression kSendFailure(QStringLiteral("^Windows socket error: .+ \\((104|32)\\), on API 'send'$"));

std::span<const std::uint8_t> span(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

QByteArray pattern(qsizetype from, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((from + i) % 251);
    return bytes;
}

// The three servers of a PortSet on 127.0.0.1. Disconnects and later failures of every
// port go into one list, in the order they happen; read handlers take one byte per call.
class Ports {
public:
    Ports()
    {
        for (int i = 0; i < 3; ++i) {
            PortServer &s = set.server(i);
            s.setListenAddress(QHostAddress::LocalHost);
            s.setReadHandler(test::byteByByte([this](PortConnection *, std::uint8_t byte) {
                bytes.append(static_cast<char>(byte));
                if (onRead)
                    onRead();
            }));
            QObject::connect(&s, &PortServer::clientDisconnect, &s,
                             [this, i](PortConnection *) { events << QStringLiteral("disconnect P%1").arg(5 + i); });
            QObject::connect(&s, &PortServer::socketError, &s,
                             [this](const QString &m) { events << QStringLiteral("error ") + m; });
        }
    }

    bool open(int i)
    {
        PortServer &s = set.server(i);
        s.setPort(0);
        s.open();
        return s.isActive();
    }
    quint16 port(int i) { return static_cast<quint16>(set.server(i).port()); }
    // Connects the client to port i and waits until the server lists it.
    bool connect(int i, RawClient &client, int receiveBuffer = 0)
    {
        const int before = set.server(i).connectionCount();
        return client.connectTo(port(i), receiveBuffer)
            && QTest::qWaitFor([&] { return set.server(i).connectionCount() > before; }, 5000);
    }

    // P5 open, and a reader on it whose buffers, and the server's end of them, take 4 KiB
    // each, so that a few sends fill them.
    PortConnection *slowReader(RawClient &reader)
    {
        if (!open(0) || !connect(0, reader, 4096))
            return nullptr;
        PortConnection *c = set.server(0).first();
        const int small = 4096;
        ::setsockopt(static_cast<int>(c->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        return c;
    }

    // Turns of sends to P5 until the system holds some of them back; what they sent, which
    // continues the pattern from `from`.
    QByteArray sendUntilBytesWait(PortConnection *c, qsizetype from = 0)
    {
        QByteArray sent;
        for (int turn = 0; turn < 256 && c->pendingBytes() == 0; ++turn) {
            const QByteArray chunk = pattern(from + sent.size(), 4096);
            set.send(Port::P5, span(chunk));
            set.endTurn();
            sent += chunk;
        }
        return sent;
    }

    PortSet set;
    QStringList events;
    QByteArray bytes;
    std::function<void()> onRead;
};

// The connection's write notifiers: enabled ones and how often any of them fired.
struct WriteWatch {
    explicit WriteWatch(PortConnection *c) : connection(c) {}

    // Counts from now the activations of every write notifier the connection has.
    void listen()
    {
        for (QSocketNotifier *n : connection->findChildren<QSocketNotifier *>()) {
            if (n->type() == QSocketNotifier::Write && !counted.contains(n)) {
                counted << n;
                QObject::connect(n, &QSocketNotifier::activated, n, [this] { ++activations; });
            }
        }
    }
    int enabled() const
    {
        int n = 0;
        for (QSocketNotifier *s : connection->findChildren<QSocketNotifier *>())
            n += s->type() == QSocketNotifier::Write && s->isEnabled();
        return n;
    }

    PortConnection *connection;
    QList<QSocketNotifier *> counted;
    int activations = 0;
};

// The controller with recording channels, its servers on 127.0.0.1 at ports the system picks.
struct Rig {
    Rig()
    {
        channels.editTexts = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};
        controller.setListenAddress(QHostAddress::LocalHost);
    }
    PortServer &server(int i) { return ControllerTestAccess::server(controller, i); }
    ControllerState &state() { return ControllerTestAccess::state(controller); }
    Engine &engine() { return ControllerTestAccess::engine(controller); }
    quint16 port(int i) { return static_cast<quint16>(server(i).port()); }

    // Start, a client on each port, and an image: P5 has had the link initialisation.
    bool startLinked(std::array<RawClient, 3> &clients)
    {
        controller.start(channels.editTexts);
        for (int i = 0; i < 3; ++i) {
            if (!clients[static_cast<std::size_t>(i)].connectTo(port(i))
                || !QTest::qWaitFor([&] { return channels.indicators[static_cast<std::size_t>(i)]; }, 5000))
                return false;
        }
        const QString path = dir.filePath(QStringLiteral("image.rom"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(pattern(0, 300)) != 300)
            return false;
        file.close();
        chooser.choosePath(path);
        controller.loadImage();
        return QTest::qWaitFor([&] { return clients[0].poll().size() == 9; }, 5000);
    }

    test::RecordingChannels channels;
    test::ScriptedChooser chooser;
    Controller controller{channels, chooser};
    QTemporaryDir dir;
};

} // namespace

class TestPortFaults : public QObject {
    Q_OBJECT
private slots:
    void waitingBytesGoOutEachTimeTheyWait();
    void laterFailureFollowsItsDisconnect();
    void earlierRunsFailureEndsTheTurn_data();
    void earlierRunsFailureEndsTheTurn();
    void onePassReadsOneSlice();
    void highestPortOpens_data();
    void highestPortOpens();
    void bytesOfP6AndP7AreNoAcknowledgements_data();
    void bytesOfP6AndP7AreNoAcknowledgements();
};

void TestPortFaults::waitingBytesGoOutEachTimeTheyWait()
{
    Ports p;
    RawClient reader;
    PortConnection *c = p.slowReader(reader);
    QVERIFY(c);
    WriteWatch watch(c);

    // The client stops reading until the system holds bytes back, then reads them all; and
    // again. Each time the waiting bytes must go out, and the write notifier must go quiet.
    QByteArray sent;
    for (int round = 0; round < 3; ++round) {
        sent += p.sendUntilBytesWait(c, sent.size());
        QVERIFY2(c->pendingBytes() > 0, qPrintable(QStringLiteral("round %1").arg(round)));
        QCOMPARE(watch.enabled(), 1);
        watch.listen();
        QTRY_VERIFY2_WITH_TIMEOUT(reader.poll().size() == sent.size(),
                                  qPrintable(QStringLiteral("round %1: %2 of %3 bytes, %4 waiting")
                                                 .arg(round).arg(reader.received().size()).arg(sent.size())
                                                 .arg(c->pendingBytes())),
                                  10000);
        QCOMPARE(c->pendingBytes(), qint64(0));
        // Nothing waits: a notifier still armed would fire on every pass of the event loop. The
        // passes of this moment are the thing shown.
        const int activations = watch.activations;
        QTest::qWait(50);
        QCOMPARE(watch.activations, activations);
        QCOMPARE(watch.enabled(), 0);
    }
    QVERIFY(reader.received() == sent);
    QVERIFY(c->isConnected());
}

void TestPortFaults::laterFailureFollowsItsDisconnect()
{
    Ports p;
    RawClient reader;
    PortConnection *c = p.slowReader(reader);
    QVERIFY(c);
    const int fd = static_cast<int>(c->socketDescriptor());
    p.sendUntilBytesWait(c);
    QVERIFY(c->pendingBytes() > 0);

    // The socket can take no more bytes at all: the next hand-over of the waiting ones fails,
    // outside any handler's send.
    QCOMPARE(::shutdown(fd, SHUT_WR), 0);
    QTRY_COMPARE(p.events.size(), 2);
    QCOMPARE(p.events.first(), QStringLiteral("disconnect P5"));
    QVERIFY2(QRegularExpression(QStringLiteral("^error Windows socket error: .+ \\(32\\), on API 'send'$"))
                 .match(p.events.last()).hasMatch(),
             qPrintable(p.events.last()));
    QTRY_COMPARE(p.set.server(0).connectionCount(), 0);
    // No third event is the thing shown: a moment of the loop to let one come.
    QTest::qWait(20);
    QCOMPARE(p.events.size(), 2);
}

void TestPortFaults::earlierRunsFailureEndsTheTurn_data()
{
    QTest::addColumn<int>("later");   // 0: P6 not listening, 1: P6 without a client, 2: P6's client reset too
    QTest::newRow("P6 not listening") << 0;
    QTest::newRow("P6 without a client") << 1;
    QTest::newRow("P6 broken as well") << 2;
}

void TestPortFaults::earlierRunsFailureEndsTheTurn()
{
    QFETCH(int, later);
    Ports p;
    QVERIFY(p.open(0));
    RawClient a, b;
    QVERIFY(p.connect(0, a));
    if (later >= 1)
        QVERIFY(p.open(1));
    if (later == 2)
        QVERIFY(p.connect(1, b));

    // A run to P5, its client gone before the run is handed over; then a send to P6.
    p.set.send(Port::P5, span(QByteArray("x")));
    a.reset();
    QVERIFY(waitForReset(static_cast<int>(p.set.server(0).first()->socketDescriptor())));
    if (later == 2) {
        b.reset();
        QVERIFY(waitForReset(static_cast<int>(p.set.server(1).first()->socketDescriptor())));
        // The loop's wait reports both broken, before any handler runs.
        QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
    }
    QStringList failures;
    failures << failureOf([&] { p.set.send(Port::P6, span(QByteArray("y"))); });
    failures << failureOf([&] { p.set.endTurn(); });
    failures.removeAll(QString());

    // P5's run was sent first: its failure, and only it, ends the turn.
    QCOMPARE(failures.size(), 1);
    QVERIFY2(kSendFailure.match(failures.first()).hasMatch(), qPrintable(failures.first()));
    QCOMPARE(p.events, QStringList{QStringLiteral("disconnect P5")});
}

void TestPortFaults::onePassReadsOneSlice()
{
    Ports p;
    QVERIFY(p.open(0));
    RawClient flood;
    QVERIFY(p.connect(0, flood));
    // What the event loop had delivered when it first got back from the flood.
    qsizetype deliveredInPass = -1;
    p.onRead = [&] {
        if (p.bytes.size() == 1)
            QTimer::singleShot(0, &p.set.server(0), [&] { deliveredInPass = p.bytes.size(); });
    };

    // Several slices wait in the system before the server looks at the socket.
    const qsizetype target = 4 * qsizetype(PortServer::kInputSlice);
    QByteArray sent;
    for (int i = 0; i < 1000 && sent.size() < target; ++i) {
        const QByteArray bytes = pattern(sent.size(), 4096);
        const ssize_t n = ::send(flood.descriptor(), bytes.constData(), static_cast<size_t>(bytes.size()),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += bytes.left(n);
    }
    QVERIFY2(sent.size() > 2 * qsizetype(PortServer::kInputSlice), qPrintable(QString::number(sent.size())));
    pollfd readable{static_cast<int>(p.set.server(0).first()->socketDescriptor()), POLLIN, 0};
    QCOMPARE(::poll(&readable, 1, 2000), 1);

    QTRY_COMPARE_WITH_TIMEOUT(p.bytes.size(), sent.size(), 10000);
    QVERIFY(p.bytes == sent);
    QTRY_VERIFY(deliveredInPass > 0);
    QVERIFY2(deliveredInPass <= qsizetype(PortServer::kInputSlice), qPrintable(QString::number(deliveredInPass)));
}

void TestPortFaults::highestPortOpens_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("65535") << "65535";
    QTest::newRow("$FFFF") << "$FFFF";
}

void TestPortFaults::highestPortOpens()
{
    QFETCH(QString, text);
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 65535))
            QSKIP("port 65535 is taken on this machine");
    }
    Rig rig;
    rig.channels.editTexts[0] = text;
    rig.controller.start(rig.channels.editTexts);
    QCOMPARE(rig.channels.logTexts().first(), QStringLiteral("Server5 start Ok: 65535"));
    QVERIFY(rig.server(0).isActive());
    RawClient a;
    QVERIFY(a.connectTo(65535));
    QTRY_VERIFY(rig.channels.indicators[0]);
    QVERIFY(rig.channels.errors.isEmpty());
}

void TestPortFaults::bytesOfP6AndP7AreNoAcknowledgements_data()
{
    QTest::addColumn<int>("server");
    QTest::newRow("P6") << 1;
    QTest::newRow("P7") << 2;
}

void TestPortFaults::bytesOfP6AndP7AreNoAcknowledgements()
{
    QFETCH(int, server);
    Rig rig;
    std::array<RawClient, 3> clients;
    QVERIFY(rig.startLinked(clients));
    // The handshake's three acknowledgements on P5: the next zero on P5 would start block 0.
    QVERIFY(clients[0].send(QByteArray(3, '\0')));
    QTRY_COMPARE(rig.state().LinkState, LinkState::HandshakeDone);
    QTRY_COMPARE(clients[0].poll().size(), 9 + 7);
    QTRY_COMPARE(clients[1].poll().size(), 2);
    QTRY_COMPARE(clients[2].poll().size(), 2);
    const std::uint64_t acks = rig.engine().acknowledgements();
    for (RawClient &c : clients)
        c.clearReceived();

    // Zeros on another port are latched there and move nothing; the last byte tells when
    // they have all been read.
    QVERIFY(clients[static_cast<std::size_t>(server)].send(QByteArray("\x00\x00\x00\x2a", 4)));
    std::uint8_t ControllerState::*latch = server == 1 ? &ControllerState::InP6 : &ControllerState::InP7;
    QTRY_COMPARE(rig.state().*latch, std::uint8_t(0x2a));
    QCOMPARE(rig.engine().acknowledgements(), acks);
    QCOMPARE(rig.state().LinkState, LinkState::HandshakeDone);
    // Nothing sent is the thing shown: a moment for bytes to arrive if any had gone out.
    QTest::qWait(20);
    for (RawClient &c : clients)
        QCOMPARE(c.poll(), QByteArray());
    QVERIFY(rig.channels.errors.isEmpty());
}

VECLAN_EPOLL_TEST_MAIN(TestPortFaults)
#include "tst_portfaults.moc"
