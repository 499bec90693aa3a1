#pragma once

// The port edits hold free text; a server opens on the number it reads as. The reading is the
// platform's string-to-integer conversion: leading blanks, an optional sign, then decimal
// digits or hexadecimal ones after "$" or "0x", the whole text and nothing after it, within
// the signed 32-bit range. Hexadecimal digits are a 32-bit pattern, so "$FFFFFFFF" is -1.

#include <QString>

#include <cstdint>

namespace veclan {

// Throws Error("'text' is not a valid integer value") for any text that does not convert.
std::int32_t portTextToInt(const QString &text);

} // namespace veclan
