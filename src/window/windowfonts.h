#pragma once

// The fonts the window's definition names, as Debian has them: "System" and "Tahoma" at
// 13 pixels, and the status bar's and the log's variants of them.

#include <QFont>

namespace veclan {

// The client area's font, "System": the buttons, the indicators and the port edits.
QFont systemFont();
// "Tahoma": the instructions.
QFont tahomaFont();
// The status bar's font.
QFont statusFont();
// The operator log's font.
QFont logFont();

} // namespace veclan
