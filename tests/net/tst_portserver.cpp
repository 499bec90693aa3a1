#include "engine/error.h"
#include "net/portserver.h"
#include "net/portset.h"
#include "support/bytebybyte.h"
#include "support/epolltestmain.h"
#include "support/portconnectiontestaccess.h"
#include "support/rawclient.h"
#include "support/socketwaits.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using namespace veclan;
using test::failureOf;
using test::waitForInput;
using test::waitForReset;
using test::RawClient;

namespace {

// P5's server of a PortSet, listening on 127.0.0.1, whose events are written down as they
// happen. Its read handler takes one byte per call, as the controller's does, and can be made
// slow.
class Fixture {
public:
    Fixture()
    {
        server.setListenAddress(QHostAddress::LocalHost);
        server.setReadHandler(test::byteByByte([this](PortConnection *, std::uint8_t byte) {
            bytes.append(static_cast<char>(byte));
            ++reads;
            if (readCost.count() > 0) {
                const auto until = std::chrono::steady_clock::now() + readCost;
                while (std::chrono::steady_clock::now() < until) {
                }
            }
        }));
        QObject::connect(&server, &PortServer::clientConnect, &server, [this](PortConnection *c) {
            events << QStringLiteral("connect %1 of %2").arg(index(c)).arg(server.connectionCount());
            if (onConnect)
                onConnect(c);
        });
        QObject::connect(&server, &PortServer::clientDisconnect, &server, [this](PortConnection *c) {
            events << QStringLiteral("disconnect %1 of %2 after %3 bytes%4")
                          .arg(index(c)).arg(server.connectionCount()).arg(bytes.size())
                          .arg(c->isConnected() ? QString() : QStringLiteral(", not connected"));
            if (onDisconnect)
                onDisconnect(c);
        });
        QObject::connect(&server, &PortServer::socketError, &server, [this](const QString &m) { errors << m; });
    }

    // A client that reads little: small buffers on both ends, so that bytes soon wait in the
    // program. nullptr when it did not connect.
    PortConnection *slowReader(RawClient &reader)
    {
        if (!reader.connectTo(port(), 4096) || !QTest::qWaitFor([&] { return server.connectionCount() == 1; }, 5000))
            return nullptr;
        PortConnection *c = server.connection(0);
        const int small = 4096;
        ::setsockopt(static_cast<int>(c->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        return c;
    }

    bool open()
    {
        server.setPort(0);
        server.open();
        return server.isActive();
    }
    quint16 port() const { return static_cast<quint16>(server.port()); }

    int index(PortConnection *c) const
    {
        for (int i = 0; i < server.connectionCount(); ++i)
            if (server.connection(i) == c)
                return i;
        return -1;
    }

    PortSet ports;
    PortServer &server = ports.server(0);
    std::chrono::microseconds readCost{0};
    QStringList events;
    QByteArray bytes;
    int reads = 0;
    QStringList errors;
    std::function<void(PortConnection *)> onConnect;
    std::function<void(PortConnection *)> onDisconnect;
};

std::span<const std::uint8_t> span(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// One send to the fixture's port, P5.
void send(Fixture &f, const QByteArray &bytes)
{
    f.ports.send(Port::P5, span(bytes));
}

// The most a client that does not read may have waiting for it, as the manual gives it.
constexpr qint64 kOneMiB = qint64(1) << 20;

// The process's limit on descriptors, put back when the test ends however it ends.
class DescriptorLimit {
public:
    DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
    ~DescriptorLimit() { restore(); }
    // Every descriptor free now becomes the limit: the next one asked for cannot be had.
    bool exhaust()
    {
        const int lowest = ::dup(0);
        if (lowest < 0)
            return false;
        ::close(lowest);
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(lowest);
        return ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

} // namespace

class TestPortServer : public QObject {
    Q_OBJECT
private slots:
    void clientsListedInOrderBeforeConnect();
    void connectHandlerCanSendToNewClient();
    void everyByteReadOnceInOrder_data();
    void everyByteReadOnceInOrder();
    void bytesBeforeCloseReadFirst_data();
    void bytesBeforeCloseReadFirst();
    void sendsGoToFirstListedClient();
    void sendToLeavingFirstClientGoesNowhere();
    void sendWithoutClientFails();
    void closeRaisesNoEvent();
    void everyConnectionHasNoDelay();
    void sendPastTheBoundFailsAndCloses();
    void waitingBytesKeepTheirTurn();
    void failingSendDisconnectsThenThrows_data();
    void failingSendDisconnectsThenThrows();
    void portOutsideRangeRefused_data();
    void portOutsideRangeRefused();
    void portZeroTakesBoundPort();
    void portInUseRefused();
    void acceptFailureReported();
    void outputBoundIsExact_data();
    void outputBoundIsExact();
    void pausedAcceptResumesWhenAClientLeaves();
    void acceptErrorShownAgainAfterAnAccept();
    void lackOfDescriptorsShownOncePerOpening();
};

void TestPortServer::clientsListedInOrderBeforeConnect()
{
    Fixture f;
    QVERIFY(f.open());
    RawClient a, b, c;
    QVERIFY(a.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 1);
    QVERIFY(b.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 2);
    QVERIFY(c.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 3);
    // Each client is already at the end of the list when its event runs.
    QCOMPARE(f.events, (QStringList{"connect 0 of 1", "connect 1 of 2", "connect 2 of 3"}));
    QCOMPARE(f.server.connection(0)->peerPort(), a.localPort());
    QCOMPARE(f.server.connection(1)->peerPort(), b.localPort());
    QCOMPARE(f.server.connection(2)->peerPort(), c.localPort());
}

void TestPortServer::connectHandlerCanSendToNewClient()
{
    Fixture f;
    f.onConnect = [&f](PortConnection *) {
        send(f, "hello");
        f.ports.endTurn();
    };
    QVERIFY(f.open());
    RawClient a;
    QVERIFY(a.connectTo(f.port()));
    QTRY_COMPARE(a.poll(), QByteArray("hello"));
}

void TestPortServer::everyByteReadOnceInOrder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("segments");
    QTest::addColumn<int>("readCostUs");

    QTest::newRow("five bytes in one segment") << QByteArray("\x00\x01\x00\x7f\xff", 5) << 1 << 0;
    QTest::newRow("one byte") << QByteArray(1, '\0') << 1 << 0;
    QByteArray many;
    for (int i = 0; i < 200000; ++i)
        many.append(static_cast<char>(i * 7 % 251));
    QTest::newRow("200000 bytes in 50 segments") << many << 50 << 0;
    // A pass of the event loop ends after a few milliseconds, in the middle of a slice; the
    // rest of the slice comes in a later pass, before the bytes that arrived meanwhile.
    QTest::newRow("40000 bytes to a slow handler") << many.left(40000) << 1 << 5;
}

void TestPortServer::everyByteReadOnceInOrder()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, segments);
    QFETCH(int, readCostUs);
    Fixture f;
    f.readCost = std::chrono::microseconds(readCostUs);
    QVERIFY(f.open());
    RawClient a;
    QVERIFY(a.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 1);
    const qsizetype step = bytes.size() / segments;
    for (int i = 0; i < segments; ++i)
        QVERIFY(a.send(bytes.mid(i * step, i + 1 == segments ? -1 : step)));
    QTRY_COMPARE_WITH_TIMEOUT(f.bytes.size(), bytes.size(), 10000);
    QCOMPARE(f.reads, bytes.size());
    QCOMPARE(f.bytes, bytes);
}

void TestPortServer::bytesBeforeCloseReadFirst_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("orderly close") << false;
    QTest::newRow("reset by the peer") << true;
}

void TestPortServer::bytesBeforeCloseReadFirst()
{
    QFETCH(bool, reset);
    Fixture f;
    QVERIFY(f.open());
    RawClient a;
    QVERIFY(a.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 1);
    // The bytes and the close reach the server before its event loop looks at the socket.
    QVERIFY(a.send(QByteArray("\x00\x00\x00\x00\x00\x00\x00", 7)));
    if (reset)
        a.reset();
    else
        a.close();
    // Still listed and connected during its event, which comes after every byte.
    QTRY_COMPARE(f.events.size(), 2);
    QCOMPARE(f.events.last(), QStringLiteral("disconnect 0 of 1 after 7 bytes"));
    QCOMPARE(f.reads, 7);
    QTRY_COMPARE(f.server.connectionCount(), 0);
    QVERIFY(f.errors.isEmpty());
}

void TestPortServer::sendsGoToFirstListedClient()
{
    Fixture f;
    QVERIFY(f.open());
    RawClient a, b;
    QVERIFY(a.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 1);
    QVERIFY(b.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 2);

    send(f, "one");
    send(f, "two");
    f.ports.endTurn();
    QTRY_COMPARE(a.poll(), QByteArray("onetwo"));

    // Once the first has left the list, the next send finds the second.
    a.close();
    QTRY_COMPARE(f.server.connectionCount(), 1);
    send(f, "three");
    f.ports.endTurn();
    QTRY_COMPARE(b.poll(), QByteArray("three"));
}

void TestPortServer::sendToLeavingFirstClientGoesNowhere()
{
    Fixture f;
    QString failure = QStringLiteral("not sent");
    f.onDisconnect = [&](PortConnection *) {
        // Listed, first, its peer gone: the bytes go nowhere, and no error comes.
        failure = failureOf([&] {
            send(f, "lost");
            f.ports.endTurn();
        });
    };
    QVERIFY(f.open());
    RawClient a, b;
    QVERIFY(a.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 1);
    QVERIFY(b.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 2);
    a.close();
    QTRY_COMPARE(f.events.size(), 3);
    QCOMPARE(failure, QString());
    // Until it leaves the list it stays first, no longer connected.
    if (f.server.connectionCount() == 2) {
        QVERIFY(!f.server.connection(0)->isConnected());
        QCOMPARE(failureOf([&] { send(f, "lost too"); f.ports.endTurn(); }), QString());
    }
    QTRY_COMPARE(f.server.connectionCount(), 1);
    // A mark sent now to the one left: whatever of the lost bytes went its way would come
    // before it.
    send(f, "!");
    f.ports.endTurn();
    QTRY_COMPARE(b.poll(), QByteArray("!"));
}

void TestPortServer::sendWithoutClientFails()
{
    Fixture f;
    const QString listIndex = QStringLiteral("List index out of bounds (0)");
    QCOMPARE(failureOf([&] { send(f, "x"); }), listIndex);    // never opened
    QVERIFY(f.open());
    QCOMPARE(failureOf([&] { send(f, "x"); }), listIndex);    // no client yet
    RawClient a;
    QVERIFY(a.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 1);
    f.server.close();
    QCOMPARE(failureOf([&] { send(f, "x"); }), listIndex);    // closed with a client
}

void TestPortServer::closeRaisesNoEvent()
{
    Fixture f;
    QVERIFY(f.open());
    RawClient clients[3];
    for (RawClient &c : clients)
        QVERIFY(c.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 3);
    f.events.clear();

    f.server.close();
    QVERIFY(!f.server.isActive());
    QCOMPARE(f.server.connectionCount(), 0);
    for (RawClient &c : clients)
        QTRY_VERIFY(c.peerClosed());
    // No event is the thing shown, and nothing marks when one could no longer come: the loop
    // is given a moment to bring one.
    QTest::qWait(20);
    QCOMPARE(f.events, QStringList());
    // Closing again, or a server that never listened, does nothing.
    f.server.close();
    QVERIFY(!f.server.isActive());
}

void TestPortServer::everyConnectionHasNoDelay()
{
    Fixture f;
    QVERIFY(f.open());
    RawClient a, b;
    QVERIFY(a.connectTo(f.port()));
    QVERIFY(b.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 2);
    for (int i = 0; i < 2; ++i) {
        int value = 0;
        socklen_t len = sizeof value;
        QCOMPARE(::getsockopt(static_cast<int>(f.server.connection(i)->socketDescriptor()), IPPROTO_TCP,
                              TCP_NODELAY, &value, &len), 0);
        QCOMPARE(value, 1);
    }
}

void TestPortServer::sendPastTheBoundFailsAndCloses()
{
    Fixture f;
    QVERIFY(f.open());
    RawClient reader;
    QVERIFY(reader.connectTo(f.port(), 4096));
    QTRY_COMPARE(f.server.connectionCount(), 1);
    PortConnection *c = f.server.connection(0);

    // To a client that reads nothing: until the system's buffers and the bound are full. The
    // send that would pass the bound fails as a send that would block, after the disconnect.
    QByteArray offered;
    QString failure;
    for (int chunk = 0; chunk < 512 && failure.isEmpty(); ++chunk) {
        QByteArray bytes(65536, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((offered.size() + i) % 251);
        failure = failureOf([&] { PortConnectionTestAccess::write(*c, span(bytes)); });
        if (failure.isEmpty())
            offered += bytes;
        if (c->isConnected())
            QVERIFY2(c->pendingBytes() <= PortServer::kOutputBound, qPrintable(QString::number(c->pendingBytes())));
    }
    QVERIFY2(QRegularExpression(QStringLiteral("^Windows socket error: .+ \\(11\\), on API 'send'$"))
                 .match(failure).hasMatch(),
             qPrintable(failure));
    QCOMPARE(f.events.last(), QStringLiteral("disconnect 0 of 1 after 0 bytes"));
    QVERIFY(!c->isConnected());
    QTRY_COMPARE(f.server.connectionCount(), 0);

    // The client gets what the system had taken, in order, and then the end: nothing of what
    // waited in the program passes for sent.
    QTRY_VERIFY_WITH_TIMEOUT((reader.poll(), reader.peerClosed()), 10000);
    QVERIFY(reader.received().size() < offered.size());
    QVERIFY(offered.startsWith(reader.received()));
    QVERIFY(f.errors.isEmpty());
}

void TestPortServer::waitingBytesKeepTheirTurn()
{
    Fixture f;
    QVERIFY(f.open());
    RawClient reader;
    PortConnection *c = f.slowReader(reader);
    QVERIFY(c);

    // Turns of sends until the system holds some of them back.
    QByteArray sent;
    for (int turn = 0; turn < 64 && c->pendingBytes() == 0; ++turn) {
        QByteArray bytes(4096, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((sent.size() + i) % 251);
        send(f, bytes);
        f.ports.endTurn();
        sent += bytes;
    }
    QVERIFY(c->pendingBytes() > 0);
    // The machine reads, so the system has room again, but the event loop has not run: the
    // held-back bytes still wait in the connection when the next turn sends.
    QVERIFY(reader.poll().size() > 0);
    const QByteArray marker("the bytes of a later turn");
    send(f, marker);
    send(f, marker);
    f.ports.endTurn();
    sent += marker + marker;
    QTRY_COMPARE_WITH_TIMEOUT(reader.poll().size(), sent.size(), 10000);
    QVERIFY(reader.received() == sent);
    QCOMPARE(c->pendingBytes(), qint64(0));
}

void TestPortServer::failingSendDisconnectsThenThrows_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<int>("failingStep");   // 0: the first send, 1: the second, 2: the end of the turn
    // Reset before the turn: the first send fails, before anything more is sent.
    QTest::newRow("reset: the turn's first send") << true << 0;
}

void TestPortServer::failingSendDisconnectsThenThrows()
{
    QFETCH(bool, reset);
    QFETCH(int, failingStep);
    Fixture f;
    QVERIFY(f.open());
    RawClient a;
    QVERIFY(a.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 1);
    PortConnection *c = f.server.connection(0);
    if (reset) {
        a.reset();
        QVERIFY(waitForReset(static_cast<int>(c->socketDescriptor())));
        // The loop's wait sees it before any handler runs.
        QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
    } else {
        a.close();
        QVERIFY(waitForInput(static_cast<int>(c->socketDescriptor())));
    }

    QString failure;
    int step = 0;
    for (const char *bytes : {"x", "y"}) {
        failure = failureOf([&] { send(f, bytes); });
        if (!failure.isEmpty())
            break;
        ++step;
    }
    if (failure.isEmpty())
        failure = failureOf([&] { f.ports.endTurn(); });
    QCOMPARE(step, failingStep);
    // The disconnect event ran inside the failing call, before the error.
    QCOMPARE(f.events.last(), QStringLiteral("disconnect 0 of 1 after 0 bytes"));
    QVERIFY2(QRegularExpression(QStringLiteral("^Windows socket error: .+ \\((104|32)\\), on API 'send'$"))
                 .match(failure).hasMatch(),
             qPrintable(failure));
    QVERIFY(!c->isConnected());
    QTRY_COMPARE(f.server.connectionCount(), 0);
    QCOMPARE(f.events.size(), 2);
    QVERIFY(f.errors.isEmpty());
}

void TestPortServer::portOutsideRangeRefused_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("65536") << 65536;
    QTest::newRow("70000, low bits 4464") << 70000;
    QTest::newRow("-1, low bits 65535") << -1;
    QTest::newRow("int32 min") << std::numeric_limits<int>::min();
}

void TestPortServer::portOutsideRangeRefused()
{
    QFETCH(int, port);
    Fixture f;
    f.server.setPort(port);
    QVERIFY(!failureOf([&] { f.server.open(); }).isEmpty());
    QVERIFY(!f.server.isActive());
    QCOMPARE(f.server.port(), port);
}

void TestPortServer::portZeroTakesBoundPort()
{
    Fixture f;
    QVERIFY(f.open());
    QVERIFY(f.server.port() > 0);
    RawClient a;
    QVERIFY(a.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 1);
    // The number survives a close.
    const int bound = f.server.port();
    f.server.close();
    QCOMPARE(f.server.port(), bound);
}

void TestPortServer::portInUseRefused()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    Fixture f;
    f.server.setPort(other.serverPort());
    QVERIFY(!failureOf([&] { f.server.open(); }).isEmpty());
    QVERIFY(!f.server.isActive());
    // Once the port is free, opening succeeds.
    other.close();
    f.server.open();
    QVERIFY(f.server.isActive());
}

void TestPortServer::acceptFailureReported()
{
    Fixture f;
    QVERIFY(f.open());
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    RawClient a;
    QVERIFY(a.connectTo(f.port()));
    // The lowest free descriptor becomes the limit: the accept cannot get one.
    const int lowest = ::dup(0);
    QVERIFY(lowest >= 0);
    ::close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const bool reported = QTest::qWaitFor([&] { return !f.errors.isEmpty(); }, 5000);
    // The failure persists for many passes of the event loop; it is shown once. The passes in
    // this time are the thing shown, so it is a fixed time, not a condition.
    QTest::qWait(200);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    QVERIFY(reported);
    QCOMPARE(f.errors, QStringList{QStringLiteral("Asynchronous socket error 24")});
    QCOMPARE(f.events, QStringList());
    // Once the system has descriptors again the waiting client is served.
    QTRY_COMPARE(f.server.connectionCount(), 1);
    // Later clients are served as usual, with nothing more to report.
    RawClient b;
    QVERIFY(b.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 2);
    // Nothing more reported is the thing shown: a moment of the loop to let it come.
    QTest::qWait(20);
    QCOMPARE(f.errors, QStringList{QStringLiteral("Asynchronous socket error 24")});
}

void TestPortServer::outputBoundIsExact_data()
{
    QTest::addColumn<bool>("joined");   // the bytes as a joined run of the port set, or one write
    QTest::addColumn<int>("past");      // how many bytes past the bound would wait: -1, 0 or 1
    for (const bool joined : {false, true}) {
        for (const int past : {-1, 0, 1}) {
            QTest::addRow("%s: %s", joined ? "a joined run" : "one write",
                          past < 0 ? "a byte under the bound" : past == 0 ? "the bound" : "a byte past the bound")
                << joined << past;
        }
    }
}

void TestPortServer::outputBoundIsExact()
{
    QFETCH(bool, joined);
    QFETCH(int, past);
    Fixture f;
    QVERIFY(f.open());
    RawClient reader;
    PortConnection *c = f.slowReader(reader);
    QVERIFY(c);

    // The client reads nothing: the system's buffers fill, and some bytes wait in the program.
    // The event loop does not run from here on, so nothing of them leaves meanwhile.
    for (int chunk = 0; chunk < 256 && c->pendingBytes() == 0; ++chunk)
        QCOMPARE(failureOf([&] { PortConnectionTestAccess::write(*c, span(QByteArray(4096, 'a'))); }), QString());
    const qint64 waiting = c->pendingBytes();
    QVERIFY(waiting > 0 && waiting < 8192);

    // Then as many more as make exactly `past` bytes beyond the bound wait.
    const QByteArray more(kOneMiB + past - waiting, 'b');
    const QString failure = failureOf([&] {
        if (joined) {
            send(f, more);
            f.ports.endTurn();
        } else {
            PortConnectionTestAccess::write(*c, span(more));
        }
    });
    if (past <= 0) {
        QCOMPARE(failure, QString());
        QVERIFY(c->isConnected());
        QCOMPARE(c->pendingBytes(), kOneMiB + past);
        QCOMPARE(f.events, QStringList{QStringLiteral("connect 0 of 1")});
        return;
    }
    // As the system fails a send that would block, after the disconnect.
    QVERIFY2(QRegularExpression(QStringLiteral("^Windows socket error: .+ \\(11\\), on API 'send'$"))
                 .match(failure).hasMatch(),
             qPrintable(failure));
    QCOMPARE(f.events.last(), QStringLiteral("disconnect 0 of 1 after 0 bytes"));
    QVERIFY(!c->isConnected());
    QVERIFY(f.errors.isEmpty());
}

void TestPortServer::pausedAcceptResumesWhenAClientLeaves()
{
    Fixture f;
    QVERIFY(f.open());
    DescriptorLimit limit;
    RawClient leaving, waiting;
    QVERIFY(leaving.connectTo(f.port()));
    QTRY_COMPARE(f.server.connectionCount(), 1);
    const int leavingSide = static_cast<int>(f.server.connection(0)->socketDescriptor());
    // Connected before the limit, accepted after it: the accept finds no descriptor.
    QVERIFY(waiting.connectTo(f.port()));
    QVERIFY(limit.exhaust());
    QVERIFY(QTest::qWaitFor([&] { return !f.errors.isEmpty(); }, 5000));
    QCOMPARE(f.errors, QStringList{QStringLiteral("Asynchronous socket error 24")});

    // One of the server's clients leaves, and its descriptor comes free: the paused accept
    // tries again at once, not when its pause ends. A few passes of the event loop, none of
    // them waiting, bring the disconnect, the client off the list and the accept.
    leaving.close();
    QVERIFY(test::waitForInput(leavingSide));
    for (int pass = 0; pass < 10 && f.events.size() < 3; ++pass)
        QCoreApplication::processEvents();
    limit.restore();
    QCOMPARE(f.events, (QStringList{"connect 0 of 1", "disconnect 0 of 1 after 0 bytes", "connect 0 of 1"}));
    QCOMPARE(f.server.connection(0)->peerPort(), waiting.localPort());
}

void TestPortServer::acceptErrorShownAgainAfterAnAccept()
{
    Fixture f;
    QVERIFY(f.open());
    const int listening = test::socketOn(f.port());
    QVERIFY(listening >= 0);
    const QString invalid = QStringLiteral("Asynchronous socket error 22");
    RawClient clients[2];
    for (int round = 1; round <= 2; ++round) {
        // The socket stops listening: every accept fails, on every pass of the event loop, and
        // the error is shown once.
        QCOMPARE(::shutdown(listening, SHUT_RD), 0);
        QVERIFY2(QTest::qWaitFor([&] { return f.errors.size() == round; }, 3000), qPrintable(f.errors.join('|')));
        // The passes of this moment are the thing shown, so it is a fixed time.
        QTest::qWait(20);
        QCOMPARE(f.errors.size(), round);
        // Listening again (on a port the system picks, the old one went with the listen), a
        // client is accepted: the next failure is worth telling again.
        QCOMPARE(::listen(listening, SOMAXCONN), 0);
        sockaddr_in local{};
        socklen_t len = sizeof local;
        QCOMPARE(::getsockname(listening, reinterpret_cast<sockaddr *>(&local), &len), 0);
        QVERIFY(clients[round - 1].connectTo(ntohs(local.sin_port)));
        QTRY_COMPARE(f.events.size(), round);
    }
    QCOMPARE(f.errors, (QStringList{invalid, invalid}));
}

void TestPortServer::lackOfDescriptorsShownOncePerOpening()
{
    Fixture f;
    DescriptorLimit limit;
    const QString exhausted = QStringLiteral("Asynchronous socket error 24");
    RawClient clients[3];
    // A client that finds the system out of descriptors, and is served once it has them again.
    const auto serveAfterExhaustion = [&](RawClient &client, int shown) {
        const int before = f.server.connectionCount();
        if (!client.connectTo(f.port()) || !limit.exhaust())
            return false;
        const bool told = QTest::qWaitFor([&] { return f.errors.size() == shown; }, 2000);
        // Nothing more told is the thing shown: the failing accepts of this moment.
        QTest::qWait(50);
        limit.restore();
        return told && f.errors.size() == shown
            && QTest::qWaitFor([&] { return f.server.connectionCount() == before + 1; }, 5000);
    };
    QVERIFY(f.open());
    QVERIFY(serveAfterExhaustion(clients[0], 1));
    // Accepts succeeded since, but the same opening: a crowd that keeps the system out of
    // descriptors must not raise it again each time one leaves and another comes.
    QVERIFY2(serveAfterExhaustion(clients[1], 1), qPrintable(f.errors.join(QLatin1Char('|'))));
    // A new opening tells it again.
    f.server.close();
    QVERIFY(f.open());
    QVERIFY2(serveAfterExhaustion(clients[2], 2), qPrintable(f.errors.join(QLatin1Char('|'))));
    QCOMPARE(f.errors, (QStringList{exhausted, exhausted}));
}

VECLAN_EPOLL_TEST_MAIN(TestPortServer)
#include "tst_portserver.moc"
