#pragma once

// The controller on a thread of its own, so that no answer to the machine ever waits for the
// front end (painting, the window manager, a modal box, a slow terminal). The thread runs an
// EpollDispatcher and does nothing but wait for its sockets and its commands and answer them.
// Everything between it and the front end is a message: commands go in through a locked queue,
// in the order given; what the controller tells the operator and its named events come back
// through another (EventQueue) and are applied to the front end's OperatorChannels and
// emitted as this object's signals on the front end's thread, in the order they happened.
// Nothing else is shared. Log lines take their time stamps on the controller's thread, at the
// moment of their event.

#include "core/eventqueue.h"
#include "core/operatorchannels.h"

#include <QHostAddress>
#include <QLocale>
#include <QObject>

#include <array>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QSocketNotifier;

namespace veclan {

class Controller;
class EpollDispatcher;
class TraceWriter;

class ControllerThread : public QObject {
    Q_OBJECT
public:
    // Starts the thread. channels are told on the calling thread, which must run a Qt event
    // loop, and must outlive this object.
    explicit ControllerThread(OperatorChannels &channels, QObject *parent = nullptr);
    // Ends the thread: servers still open are closed without a log line, as by shutdown(), and
    // the events that were still on their way are applied to the channels.
    ~ControllerThread() override;

    // Commands, each carried out on the controller's thread in the order given.
    void setListenAddress(const QHostAddress &address);
    // The locale whose long time format stamps the connection lines.
    void setLocale(const QLocale &locale);
    // The wire trace, from the next command on; kept until the thread has ended.
    void setTrace(std::unique_ptr<TraceWriter> trace);
    // FormCreate and ButStartClick, with the texts of the three port edits.
    void start(const std::array<QString, 3> &portTexts);
    void stop();
    // The close query: every server closes without a log line.
    void shutdown();
    // One load, as "Open File" with the dialog's answer: a path, or nothing when cancelled.
    // Returns the load's number, which its imageLoaded or imageRefused carries.
    quint64 load(std::optional<QString> answer);

    // The name the dialog remembers, as last told.
    const QString &rememberedName() const { return rememberedName_; }
    // The port the server with the given index last opened on (0 before it first opened), and
    // whether it listens now, as last told.
    int servedPort(int index) const { return servedPorts_[static_cast<std::size_t>(index)]; }
    bool serving(int index) const { return serving_[static_cast<std::size_t>(index)]; }

    // Waits until every command given so far has been carried out, then applies the events
    // they raised: for the window's create event, whose start lines stand before it shows.
    void settle();
    // Applies every event that has arrived, now. The event loop does it by itself; this is for
    // a caller that must see them before it goes on.
    void deliverEvents();

signals:
    // size: the image's as the loader counted it (the one inside an archive).
    void imageLoaded(quint64 load, const QString &path, qint64 size);
    // reason: what the operator was shown, the error or the status text.
    void imageRefused(quint64 load, const veclan::Reason &reason);
    void serverFailed(int index, const QString &port, const QString &reason);
    // A Start, a Stop or the close query is done, and servedPort() and serving() tell its
    // outcome for all three servers.
    void serversSettled();
    void frameSent(int block, int blocks, quint64 acknowledgements);
    void transferFinished();

private:
    // Tests look inside through it (tests/support/controllerthreadtestaccess.h), and nothing else.
    friend class ControllerThreadTestAccess;

    // Runs fn on the controller's thread and returns once it has run. What fn reads must be
    // copied out inside it.
    void inspect(const std::function<void(Controller &)> &fn);

    class Side;
    using Command = std::function<void(Side &)>;

    void post(Command command);
    void run(std::latch &ready);
    void takeCommands(Side &side);
    // Applies the events that have arrived; sliced: for at most about kDeliverySlice, the rest
    // in a later pass of the event loop.
    void deliver(bool sliced);
    void apply(const ControllerEvent &event);
    void applyLeftOut(const ControllerEvent &event);

    static constexpr std::chrono::milliseconds kDeliverySlice{4};

    OperatorChannels &channels_;
    EventQueue events_;
    QSocketNotifier *eventNotifier_ = nullptr;
    std::mutex commandMutex_;
    std::vector<Command> commands_;
    EpollDispatcher *dispatcher_ = nullptr;
    std::thread thread_;
    std::unique_ptr<TraceWriter> trace_;
    quint64 loads_ = 0;
    QString rememberedName_;
    std::array<int, 3> servedPorts_{};
    std::array<bool, 3> serving_{};
    bool delivering_ = false;
    bool deliverAgain_ = false;
    std::vector<ControllerEvent> inHand_;   // taken, not all applied yet
    std::size_t next_ = 0;
    bool continuing_ = false;   // a later pass is asked to go on with them
};

} // namespace veclan
