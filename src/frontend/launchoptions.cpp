#include "frontend/launchoptions.h"

#include "frontend/controltext.h"
#include "frontend/listeningaddresses.h"

#include <QCoreApplication>
#include <unistd.h>

namespace veclan {

namespace {

// Options whose whole effect is on the run they start, which the running veclan has already.
const QStringList kRunOptions{QStringLiteral("trace"), QStringLiteral("watch"), QStringLiteral("repeat"),
                              QStringLiteral("no-notify")};

QString servingText(const ServedPorts &ports)
{
    return QCoreApplication::translate("LaunchOptions", "the veclan serving %1, %2, %3").arg(ports[0]).arg(ports[1]).arg(ports[2]);
}

// Whether the veclan on these ports listens where address asks, or on every address of its kind.
// Nothing listening there at all is no veclan's server: nothing to compare with.
bool servesAddress(const QHostAddress &address, const ServedPorts &ports)
{
    const QList<QHostAddress> listening = listeningAddresses(static_cast<quint16>(ports[0]));
    if (listening.isEmpty())
        return true;
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    return std::any_of(listening.cbegin(), listening.cend(), [&](const QHostAddress &served) {
        return served.isEqual(address, QHostAddress::ConvertV4MappedToIPv4 | QHostAddress::ConvertUnspecifiedAddress)
            || served == QHostAddress(QHostAddress::AnyIPv6) || (v4 && served == QHostAddress(QHostAddress::AnyIPv4));
    });
}

// "a", "a and b", "a, b and c".
QString listed(const QStringList &items)
{
    if (items.size() < 2)
        return items.join(QString());
    return items.first(items.size() - 1).join(QStringLiteral(", ")) + QCoreApplication::translate("LaunchOptions", " and ") + items.last();
}

} // namespace

QStringList optionsNotTakenOver(const Options &options, const ServedPorts &ports)
{
    QStringList kept;
    for (const QString &name : options.named) {
        const bool stays = kRunOptions.contains(name)
            || (name == QLatin1String("listen") && !servesAddress(options.listen, ports));
        const QString typed = QStringLiteral("--") + name;
        if (stays && !kept.contains(typed))
            kept << typed;
    }
    return kept;
}

QString notTakenOverLine(const QStringList &options, const ServedPorts &ports)
{
    return QCoreApplication::translate("LaunchOptions", "%1 cannot be handed to %2, which runs with its own options; nothing was handed over "
                          "(stop it first, or launch without %3)")
        .arg(listed(options), servingText(ports), options.size() == 1 ? QCoreApplication::translate("LaunchOptions", "it") : QCoreApplication::translate("LaunchOptions", "them"));
}

QString handedOverLine(const QString &rom, const ServedPorts &ports)
{
    if (rom.isEmpty())
        return QCoreApplication::translate("LaunchOptions", "no image to hand over; %1 comes to the front").arg(servingText(ports));
    return QCoreApplication::translate("LaunchOptions", "%1 handed to %2").arg(rom, servingText(ports));
}

void tellOfHandOver(const QString &rom, const ServedPorts &ports)
{
    if (::isatty(STDERR_FILENO))
        sayOnStandardError(handedOverLine(rom, ports));
}

} // namespace veclan
