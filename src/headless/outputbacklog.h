#pragma once

// Lines for an output whose reader may stop reading (a pipe into a pager left alone): written at
// once while the output takes them, else kept, up to kBound bytes, and written as it drains,
// from the event loop; lines past the bound are dropped and counted, and the count is told
// once the output takes bytes again. The front end never waits for the reader, so its event
// loop goes on answering (a signal, a hand-over) however long nobody reads. Before the program
// ends it gives the reader a little while for what is kept.

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <functional>

class QSocketNotifier;

namespace veclan {

class OutputBacklog : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kBound = qsizetype(1) << 20;
    static constexpr std::chrono::milliseconds kPatienceAtExit{2000};

    // dropped: told, on the front end's thread, how many lines were dropped once the output
    // drains again. closed: told once when the reader has gone away for good.
    OutputBacklog(int fd, std::function<void(qint64 dropped)> dropped, std::function<void()> closed,
                  QObject *parent = nullptr);
    ~OutputBacklog() override;

    // One whole line, its line end included.
    void write(const QByteArray &line);
    // Writes what is kept, waiting for the reader at most `patience`.
    void flush(std::chrono::milliseconds patience = kPatienceAtExit);

    bool isClosed() const { return closed_; }
    qsizetype kept() const { return kept_.size(); }

private:
    // Writes what is kept as far as the output takes it now, without waiting; tells the count
    // of dropped lines once all is written.
    void drain();
    // Writes up to the bytes given now; how many it took, -1 when the reader is gone.
    qsizetype writeSome(const char *data, qsizetype size);
    void keep(const QByteArray &line);
    void setWaiting(bool waiting);

    int fd_;
    std::function<void(qint64)> dropped_;
    std::function<void()> closedCallback_;
    QByteArray kept_;
    qint64 droppedLines_ = 0;
    bool closed_ = false;
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace veclan
