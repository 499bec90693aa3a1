#pragma once

// The operator log pane Rich0: a pane of lines in their own colour and weight, to which the
// controller only ever appends whole lines. The log keeps its own current attributes instead of
// taking them from the caret, so what the operator types, selects or clicks in the pane never
// changes how the next line looks, and every line goes after whatever is already there. Only
// the newest kMaxLines lines are kept, so an append can never fail however long the program
// runs. A pane laid out line by line (QPlainTextEdit) drops its oldest line at the cap for the
// cost of one line; a rich-text pane would lay out all of them again, some milliseconds a line.

#include <QColor>
#include <QTextCharFormat>
#include <QPlainTextEdit>

namespace veclan {

class OperatorLog : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 10000;

    explicit OperatorLog(QWidget *parent = nullptr);

    // Change the current attributes only; lines already logged keep theirs.
    void setColour(const QColor &colour);
    // Bold replaces the whole style: italic, underline and strike-out go with it.
    void setBold();

    void appendLine(const QString &line);

    const QTextCharFormat &currentFormat() const { return current_; }

private:
    QTextCharFormat current_;
};

} // namespace veclan
