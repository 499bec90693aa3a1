#pragma once

// Reads commands from standard input, line by line, without ever blocking the event loop.
// The end of input stops the reading, not the program.

#include <QObject>
#include <QByteArray>

class QSocketNotifier;

namespace veclan {

class CommandReader : public QObject {
    Q_OBJECT
public:
    explicit CommandReader(int fd, QObject *parent = nullptr);

signals:
    void line(const QString &text);

private:
    void readAvailable();

    int fd_;
    QSocketNotifier *notifier_;
    QByteArray pending_;
};

} // namespace veclan
