#pragma once

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal delivered by the event loop, so that the
// program ends through its close query like a closed window, never from inside a signal
// handler. The handlers stay installed until the process exits: a second signal that comes
// while the program is ending (as `timeout` and terminals send them) must not kill it.

#include <QObject>

class QSocketNotifier;

namespace veclan {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);

signals:
    void terminationRequested();

private:
    void drain();

    QSocketNotifier *notifier_ = nullptr;
};

} // namespace veclan
