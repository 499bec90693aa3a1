#pragma once

// How an error that ended a handler is worded for the operator, in the window's box and on the
// terminal alike.

#include <QString>

namespace veclan {

// The message with a full stop appended when it is not empty and its last character comes after
// "." in the order of character codes: "abc" and "(0" get one; "x.", "(0)", "'a'" and "a " not.
QString errorBoxText(const QString &message);

// The program's title: the file name of programPath without its folder, cut at its first ".",
// every character after the first in lower case ("/usr/bin/VecLan.bin" gives "Veclan").
QString applicationTitle(const QString &programPath);

// Why the server with the given index (0 for P5) did not open, for standard error:
// "Server5 cannot listen on port 30360: The bound address is already in use".
QString serverFailureText(int index, const QString &port, const QString &reason);

} // namespace veclan
