// Port servers under floods in the test's own process, where the turns that a flood leaves to
// other events show exactly: a client whose bytes each cost the read handler some time does
// not hold the event loop, yet every one of its bytes reaches the handler once and in order,
// and its disconnect comes after the last of them; a burst of connects on one server leaves
// another server its turn.

#include "net/portserver.h"
#include "support/bytebybyte.h"
#include "support/rawclient.h"

#include <QTest>

#include <chrono>
#include <memory>
#include <vector>

using namespace veclan;
using test::RawClient;

namespace {

constexpr int kWaitMs = 10000;

std::unique_ptr<PortServer> openServer()
{
    auto server = std::make_unique<PortServer>(0);
    server->setListenAddress(QHostAddress::LocalHost);
    server->open();
    return server;
}

quint16 portOf(const PortServer &server)
{
    return static_cast<quint16>(server.port());
}

// Spends about this long, the way a byte that ends in an error does.
void spin(std::chrono::microseconds time)
{
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
    }
}

} // namespace

class TestFloodedServer : public QObject {
    Q_OBJECT
private slots:
    void costlyBytesLeaveOtherEventsTheirTurn();
    void aBurstOfConnectsLeavesAnotherServerItsTurn();
};

void TestFloodedServer::costlyBytesLeaveOtherEventsTheirTurn()
{
    constexpr int kBytes = 20000;
    constexpr int kLateAfter = 1000;
    const std::unique_ptr<PortServer> flooded = openServer();
    const std::unique_ptr<PortServer> other = openServer();
    QVERIFY(flooded->isActive() && other->isActive());

    QByteArray got;
    int gotAtDisconnect = -1;
    int gotWhenLateConnected = -1;
    RawClient late;
    bool lateConnected = false;
    flooded->setReadHandler(test::byteByByte([&](PortConnection *, std::uint8_t byte) {
        got.append(static_cast<char>(byte));
        // Another client comes while the flood is being taken.
        if (got.size() == kLateAfter)
            lateConnected = late.connectTo(portOf(*other));
        spin(std::chrono::microseconds(20));
    }));
    connect(flooded.get(), &PortServer::clientDisconnect, this, [&](PortConnection *) {
        gotAtDisconnect = static_cast<int>(got.size());
    });
    connect(other.get(), &PortServer::clientConnect, this, [&](PortConnection *) {
        gotWhenLateConnected = static_cast<int>(got.size());
    });

    // Everything is with the system before the event loop runs: the flood and its end.
    QByteArray flood(kBytes, Qt::Uninitialized);
    for (int i = 0; i < kBytes; ++i)
        flood[i] = static_cast<char>(i % 251);
    RawClient flooder;
    QVERIFY(flooder.connectTo(portOf(*flooded)));
    QVERIFY(flooder.send(flood));
    flooder.close();

    QTRY_VERIFY_WITH_TIMEOUT(gotAtDisconnect >= 0, kWaitMs);
    QVERIFY(lateConnected);
    QCOMPARE(got, flood);
    QCOMPARE(gotAtDisconnect, kBytes);
    // 20 microseconds a byte: the late client waited for a few hundred bytes, not for the
    // 16 KiB that one read of the socket takes.
    QVERIFY2(gotWhenLateConnected >= kLateAfter && gotWhenLateConnected < kLateAfter + 2000,
             qPrintable(QStringLiteral("the late client was taken after byte %1").arg(gotWhenLateConnected)));
}

void TestFloodedServer::aBurstOfConnectsLeavesAnotherServerItsTurn()
{
    constexpr int kBurst = 300;
    const std::unique_ptr<PortServer> crowded = openServer();
    const std::unique_ptr<PortServer> other = openServer();
    QVERIFY(crowded->isActive() && other->isActive());

    int crowdTaken = 0;
    int crowdTakenBeforeOther = -1;
    RawClient lone;
    bool loneConnected = false;
    connect(crowded.get(), &PortServer::clientConnect, this, [&](PortConnection *) {
        // The other server's client comes once the burst is being taken.
        if (++crowdTaken == 1)
            loneConnected = lone.connectTo(portOf(*other));
    });
    connect(other.get(), &PortServer::clientConnect, this, [&](PortConnection *) {
        crowdTakenBeforeOther = crowdTaken;
    });

    // The whole burst waits in the system's queue before the event loop runs.
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < kBurst; ++i) {
        crowd.push_back(std::make_unique<RawClient>());
        QVERIFY(crowd.back()->connectTo(portOf(*crowded)));
    }

    QTRY_COMPARE_WITH_TIMEOUT(crowdTaken, kBurst, kWaitMs);
    QVERIFY(loneConnected);
    QTRY_VERIFY_WITH_TIMEOUT(crowdTakenBeforeOther >= 0, kWaitMs);
    QVERIFY2(crowdTakenBeforeOther <= 2 * PortServer::kAcceptsPerTurn,
             qPrintable(QStringLiteral("%1 of the burst came first").arg(crowdTakenBeforeOther)));
}

QTEST_GUILESS_MAIN(TestFloodedServer)
#include "tst_floodedserver.moc"
