#pragma once

// The operator log as the operator sees it: each line's text, colour and weight.

#include "window/operatorlog.h"

#include <QList>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace veclan::test {

struct Look {
    QString colour;   // "#rrggbb", or "default" for the pane's own text colour
    bool bold = false;
    bool operator==(const Look &) const = default;
};

inline const Look kRegular{QStringLiteral("default"), false};
inline const Look kBoldGreen{QStringLiteral("#008000"), true};
inline const Look kBoldRed{QStringLiteral("#ff0000"), true};

inline Look lookOf(const QTextCharFormat &f)
{
    return {f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color().name()
                                                         : QStringLiteral("default"),
            f.fontWeight() >= QFont::Bold};
}

struct ShownLine {
    QString text;
    Look look;
};

// Every line with the look of its first character.
inline QList<ShownLine> shownLines(const OperatorLog &log)
{
    QList<ShownLine> out;
    for (QTextBlock b = log.document()->begin(); b.isValid(); b = b.next()) {
        QTextCursor c(b);
        c.movePosition(QTextCursor::NextCharacter);
        out.append({b.text(), lookOf(c.charFormat())});
    }
    if (out.size() == 1 && out.front().text.isEmpty())
        out.clear();
    return out;
}

inline QStringList lineTexts(const OperatorLog &log)
{
    QStringList out;
    for (const ShownLine &l : shownLines(log))
        out << l.text;
    return out;
}

} // namespace veclan::test

namespace QTest {
template <>
inline char *toString(const veclan::test::Look &look)
{
    return qstrdup(qPrintable(look.colour + (look.bold ? " bold" : " regular")));
}
} // namespace QTest
