#pragma once

// What the port layer's tests wait for on the server's end of a connection, without running
// the event loop, so that the program has not noticed it yet; and the error a call throws.

#include <QString>
#include <QtGlobal>

#include <functional>

namespace veclan::test {

// Until the system has the peer's reset on fd (POLLERR or POLLHUP); false after two seconds.
bool waitForReset(int fd);
// Until input, an orderly close among it, waits on fd; false after two seconds.
bool waitForInput(int fd);
// How many received bytes on fd the program has not read yet.
int waitingInput(int fd);
// This process's TCP socket on local port `port`: the listening one (peerPort 0) or the one
// connected to peerPort; -1 when there is none.
int socketOn(quint16 port, quint16 peerPort = 0);
// The message of the veclan::Error that action throws; empty when it throws none.
QString failureOf(const std::function<void()> &action);

} // namespace veclan::test
