#include "net/porttext.h"

#include "engine/error.h"
#include "engine/messages.h"

#include <optional>

namespace veclan {

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Digits from `at` to the end of the text; nothing when there are none or the value leaves
// the range. The limits are on the magnitude: the sign is applied by the caller.
std::optional<std::uint32_t> readDigits(const QString &text, qsizetype at, bool hex, bool negative)
{
    if (at >= text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    // Leading zeros count for nothing, so the eight-digit limit is a limit on the value.
    const std::uint64_t limit = hex ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    for (qsizetype i = at; i < text.size(); ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0 || (!hex && d > 9))
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::int32_t portTextToInt(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && text[i] == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    const std::optional<std::uint32_t> magnitude = readDigits(text, i, hex, negative);
    if (!magnitude)
        throw Error(QString::fromUtf8(msg::kNotInteger).arg(text).toStdString());
    // Two's complement in 32 bits: "-$1" and "$FFFFFFFF" are both -1, "-2147483648" fits.
    const std::uint32_t pattern = negative ? 0u - *magnitude : *magnitude;
    return static_cast<std::int32_t>(pattern);
}

} // namespace veclan
