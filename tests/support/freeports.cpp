#include "support/freeports.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>

namespace veclan::test {

namespace {

// The first ephemeral port; ours are chosen below it, above the well-known and common ones.
int firstEphemeralPort()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    const int first = range.open(QIODevice::ReadOnly) ? range.readAll().simplified().split(' ').value(0).toInt() : 0;
    return first > 20000 ? first : 32768;
}

} // namespace

QStringList freePorts(int count)
{
    constexpr int kLowest = 20000;
    const int end = firstEphemeralPort();
    QStringList ports;
    for (int tries = 0; tries < 1000 && ports.size() < count; ++tries) {
        const auto port = static_cast<quint16>(QRandomGenerator::global()->bounded(kLowest, end));
        QTcpServer server;
        // Listening on every address, as the programs under test may.
        if (!ports.contains(QString::number(port)) && server.listen(QHostAddress::AnyIPv4, port))
            ports << QString::number(port);
    }
    return ports.size() == count ? ports : QStringList();
}

quint16 freePort()
{
    const QStringList one = freePorts(1);
    return one.isEmpty() ? 0 : static_cast<quint16>(one.first().toUInt());
}

} // namespace veclan::test
