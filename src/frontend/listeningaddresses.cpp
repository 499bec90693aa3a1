/*
 * Finds listeners by reading the kernel's two TCP socket tables as text. Each table is read row by
 * row: a row in the listening state has its address field decoded, and if its port is the wanted
 * one the address joins one list, IPv4 table first.
 */
#include "frontend/listeningaddresses.h"

#include <QFile>
#include <QtEndian>

#include <cstring>
#include <optional>

namespace veclan {

namespace {

// A line's "local_address" field: the address as words of 32 bits, each printed in hex as the
// machine loads it from the address's bytes, then ":" and the port in hex.
std::optional<std::pair<QHostAddress, quint16>> localAddress(const QByteArray &field)
{
    const QList<QByteArray> parts = field.split(':');
    if (parts.size() != 2 || (parts[0].size() != 8 && parts[0].size() != 32))
        return std::nullopt;
    bool ok = false;
    const auto port = static_cast<quint16>(parts[1].toUInt(&ok, 16));
    quint8 bytes[16] = {};
    for (qsizetype word = 0; ok && word < parts[0].size() / 8; ++word) {
        const quint32 value = parts[0].mid(word * 8, 8).toUInt(&ok, 16);
        // Storing the value in the machine's own byte order undoes the kernel's printing: on a
        // little-endian machine "0100007F" is read as 0x0100007F and stored as 7F 00 00 01, which
        // is 127.0.0.1.
        std::memcpy(bytes + 4 * word, &value, 4);
    }
    if (!ok)
        return std::nullopt;
    // QHostAddress takes an IPv4 number in host order, but the 16 bytes of an IPv6 address in
    // network order.
    if (parts[0].size() == 8)
        return std::pair(QHostAddress(qFromBigEndian<quint32>(bytes)), port);
    return std::pair(QHostAddress(bytes), port);
}

void addListening(const QString &list, quint16 port, QList<QHostAddress> &addresses)
{
    constexpr char kListen[] = "0A";
    QFile file(list);
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.readLine();   // the heading
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 4 || fields[3] != kListen)
            continue;
        if (const auto local = localAddress(fields[1]); local && local->second == port)
            addresses << local->first;
    }
}

} // namespace

QList<QHostAddress> listeningAddresses(quint16 port)
{
    QList<QHostAddress> addresses;
    addListening(QStringLiteral("/proc/net/tcp"), port, addresses);
    addListening(QStringLiteral("/proc/net/tcp6"), port, addresses);
    return addresses;
}

} // namespace veclan
