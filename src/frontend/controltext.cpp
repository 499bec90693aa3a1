/*
 * Makes outside text fit for one line of a terminal or log. The text is scanned for its first
 * control character, and a new string is built only if there is one. For standard error the
 * escaping comes before the locale encoding, so it works on whole characters.
 */
#include "frontend/controltext.h"

#include <algorithm>
#include <cstdio>

namespace veclan {

namespace {

bool isC0C1OrDel(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool isControl(char16_t c)
{
    return isC0C1OrDel(c) || c == 0x2028 || c == 0x2029;
}

} // namespace

QString escapeControls(const QString &text)
{
    // Most texts hold no control at all: they are handed back as they are, without a copy.
    const auto first = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return isControl(c.unicode()); });
    if (first == text.cend())
        return text;
    QString shown;
    // Each escape adds three or five characters; past the spare 16 the string simply grows.
    shown.reserve(text.size() + 16);
    shown.append(QStringView(text.cbegin(), first));
    for (auto it = first; it != text.cend(); ++it) {
        const char16_t c = it->unicode();
        // Tested first because isControl() accepts these too: only U+2028 and U+2029 reach the
        // four-digit branch.
        if (isC0C1OrDel(c))
            shown += QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0'));
        else if (isControl(c))
            shown += QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
        else
            shown += *it;
    }
    return shown;
}

void sayOnStandardError(const QString &text)
{
    std::fprintf(stderr, "%s\n", standardErrorLine(text).constData());
    std::fflush(stderr);
}

QByteArray standardErrorLine(const QString &text)
{
    return "veclan: " + escapeControls(text).toLocal8Bit();
}

} // namespace veclan
