#include "window/operatorlog.h"

#include "frontend/controltext.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace veclan {

OperatorLog::OperatorLog(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab leaves the pane, as in every other control of the window.
    setTabChangesFocus(true);
    // Also turns off the undo history, which would otherwise grow with every line.
    document()->setMaximumBlockCount(kMaxLines);
}

void OperatorLog::setColour(const QColor &colour)
{
    current_.setForeground(colour);
}

void OperatorLog::setBold()
{
    current_.setFontWeight(QFont::Bold);
    current_.setFontItalic(false);
    current_.setFontUnderline(false);
    current_.setFontStrikeOut(false);
}

void OperatorLog::appendLine(const QString &line)
{
    QScrollBar *bar = verticalScrollBar();
    const bool following = bar->value() == bar->maximum();

    // A cursor of our own at the end: the operator's caret and selection stay where they are.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (document()->isEmpty())
        cursor.setBlockCharFormat(current_);
    else
        cursor.insertBlock(QTextBlockFormat(), current_);
    // Control characters from outside (a file name, a peer's text) would split or garble the
    // line: they are shown written out.
    cursor.insertText(escapeControls(line), current_);

    // Follow the newest line unless the operator has scrolled back to read older ones.
    if (following)
        bar->setValue(bar->maximum());
}

} // namespace veclan
