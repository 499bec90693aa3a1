#pragma once

// The desktop's session bus, as the launcher progress and the transfer notification reach it.
// Found without Qt's own session-bus lookup, which may start a bus of its own through the X11
// autolaunch and would then outlive the program; where there is no bus the connection is simply
// not connected, and every send on it fails without a word.

#include <QDBusConnection>

namespace veclan {

// The bus named by DBUS_SESSION_BUS_ADDRESS, or else the user's bus socket in
// XDG_RUNTIME_DIR; a connection that is not connected when neither exists or answers. One
// connection per address, shared by its users.
QDBusConnection desktopSessionBus();

// Returns once every message sent on bus before the call has left the program, or after a
// second at most: sends go out from Qt's D-Bus thread, which stops at exit with what it
// still holds.
void flushBus(const QDBusConnection &bus);

} // namespace veclan
