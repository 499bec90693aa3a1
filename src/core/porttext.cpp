#include "core/porttext.h"

#include "engine/error.h"
#include "engine/messages.h"

#include <QRegularExpression>

namespace veclan {

namespace {

// Blanks (spaces only), a sign, "$" or "0x" before hexadecimal digits, then digits to the end.
// Only ASCII digits are taken: Qt's own conversion would also take blanks around them, a
// second sign and a prefix of its own.
const QRegularExpression &portTextPattern()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral(" *([+-]?)(\\$|0[xX])?([0-9A-Fa-f]+)")));
    return pattern;
}

} // namespace

std::int32_t portTextToInt(const QString &text)
{
    const QRegularExpressionMatch parts = portTextPattern().match(text);
    bool ok = parts.hasMatch();
    const bool negative = ok && parts.capturedView(1) == u'-';
    const bool hex = ok && parts.hasCaptured(2);
    // Within the range on the magnitude, the sign applied after: hexadecimal digits are a
    // 32-bit pattern, decimal ones a signed 32-bit value.
    const qulonglong limit = hex ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    const qulonglong magnitude = ok ? parts.capturedView(3).toULongLong(&ok, hex ? 16 : 10) : 0;
    if (!ok || magnitude > limit)
        throw Error(QString::fromUtf8(msg::kNotInteger).arg(text).toStdString());
    // Two's complement in 32 bits: "-$1" and "$FFFFFFFF" are both -1, "-2147483648" fits.
    const auto pattern = static_cast<std::uint32_t>(magnitude);
    return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
}

} // namespace veclan
