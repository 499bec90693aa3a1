#include "window/desktopbus.h"

#include <QDBusMessage>
#include <QFileInfo>

namespace veclan {

namespace {

QString sessionBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtimeDir.isEmpty())
        return {};
    const QString socket = runtimeDir + QStringLiteral("/bus");
    // Not a test of being a socket: QFileInfo does not tell, and a wrong file fails to connect.
    if (!QFileInfo::exists(socket))
        return {};
    return QStringLiteral("unix:path=") + socket;
}

} // namespace

QDBusConnection desktopSessionBus()
{
    const QString address = sessionBusAddress();
    const QString name = QStringLiteral("veclan-desktop ") + address;
    if (address.isEmpty())
        return QDBusConnection(name);   // never connected
    return QDBusConnection::connectToBus(address, name);
}

void flushBus(const QDBusConnection &bus)
{
    if (!bus.isConnected())
        return;
    // The bus answers a ping after it has read everything sent before it on the connection.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    bus.call(ping, QDBus::Block, 1000);
}

} // namespace veclan
