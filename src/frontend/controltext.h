#pragma once

// Text that came from outside (a typed command, a file name, a peer's error text) as it may be
// shown to the operator: control characters would move the cursor, recolour or clear a terminal,
// set its title or break a log line in two, so each of them is written out instead.

#include <QString>

namespace veclan {

// The text with every C0 control (U+0000 to U+001F, line ends and tabs among them), DEL
// (U+007F) and C1 control (U+0080 to U+009F) written as "\x" and two lower-case hex digits of its
// code ("\x1b" for ESC), and the line and paragraph separators, which break a line of the
// window's log as a line end does, as "\u2028" and "\u2029". Everything else, backslashes and
// Cyrillic included, stays as it is, so plain text comes out unchanged.
QString escapeControls(const QString &text);

// One line "veclan: TEXT" on standard error, its control characters written out, at once: the
// program's own remarks, which scripts read while it runs.
void sayOnStandardError(const QString &text);
// That line as it goes out, in the locale's encoding, without its line end: for a writer that
// cannot wait on standard error (the trace's thread).
QByteArray standardErrorLine(const QString &text);

} // namespace veclan
