#pragma once

// The local addresses on which this machine's TCP sockets listen on a port, as the kernel lists
// them in /proc/net/tcp and /proc/net/tcp6: which addresses a running veclan serves, found
// without connecting to it (a connection would be a client of one of its ports).

#include <QHostAddress>
#include <QList>

namespace veclan {

// Empty when nothing listens on the port, or the lists cannot be read.
QList<QHostAddress> listeningAddresses(quint16 port);

} // namespace veclan
