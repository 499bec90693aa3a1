#pragma once

// Turns SIGINT and SIGTERM into a Qt signal delivered by the event loop, so that the program
// ends through its close query like a closed window, never from inside a signal handler.

#include <QObject>

class QSocketNotifier;

namespace veclan {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested();

private:
    void drain();

    QSocketNotifier *notifier_ = nullptr;
};

} // namespace veclan
