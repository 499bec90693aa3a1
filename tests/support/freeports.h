#pragma once

// Port numbers for a program that a test starts on ports it must know beforehand (a probe that
// waits for them, a second launch on the same ports). They lie below the system's range of
// ephemeral ports, so that neither the connects of this machine nor the listens on port 0 of
// other tests running alongside can take one between its choice and the program's listen.

#include <QStringList>

namespace veclan::test {

// `count` different ports that nothing listens on just now; empty when none are found.
QStringList freePorts(int count = 3);
quint16 freePort();

} // namespace veclan::test
