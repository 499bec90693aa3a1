#pragma once

// Reads commands from standard input, line by line, without ever blocking the event loop.
// The end of input stops the reading, not the program. A line longer than kMaxLine bytes is no
// command (a path is at most PATH_MAX): it is dropped whole, however long it grows, so that
// junk without line ends cannot grow the reader's memory, and a cut line is never taken for a
// shorter command.

#include <QObject>
#include <QByteArray>

class QSocketNotifier;

namespace veclan {

class CommandReader : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxLine = 8192;

    explicit CommandReader(int fd, QObject *parent = nullptr);

signals:
    void line(const QString &text);
    // A line over kMaxLine ended (or the input did) and was dropped.
    void lineDropped();
    // The input has ended (or failed), after its last line; nothing comes after this.
    void ended();

private:
    void readAvailable();
    void take(const char *bytes, qsizetype size);
    void endLine();

    int fd_;
    QSocketNotifier *notifier_;
    QByteArray pending_;
    bool dropping_ = false;   // the line being read is already over the bound
};

} // namespace veclan
