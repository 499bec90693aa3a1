// The probe's connections: a connect that meets itself is told from one that reaches a
// listener, so that the probe, trying the ports until the controller listens, never takes its
// own socket for the controller.

#include "probe/portlink.h"

#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using veclan::probe::connectedToItself;

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket connected to `port`; bound to it first when `own` is set, which makes the connect
// meet itself when nothing listens there. -1 when the connect failed.
int connectTo(quint16 port, bool own)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    if (own && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A port that nothing listens on just now.
quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

} // namespace

class TestPortLink : public QObject {
    Q_OBJECT
private slots:
    void selfConnectionIsToldApart_data();
    void selfConnectionIsToldApart();
};

void TestPortLink::selfConnectionIsToldApart_data()
{
    QTest::addColumn<bool>("listener");
    QTest::addColumn<bool>("itself");
    QTest::newRow("joined to itself, nothing listening") << false << true;
    QTest::newRow("a listener took it") << true << false;
}

void TestPortLink::selfConnectionIsToldApart()
{
    QFETCH(bool, listener);
    QFETCH(bool, itself);
    QTcpServer server;
    quint16 port = 0;
    if (listener) {
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
    } else {
        port = freePort();
    }
    QVERIFY(port != 0);
    const int fd = connectTo(port, !listener);
    QVERIFY2(fd >= 0, "connect failed");
    QCOMPARE(connectedToItself(fd), itself);
    ::close(fd);
}

QTEST_GUILESS_MAIN(TestPortLink)
#include "tst_portlink.moc"
