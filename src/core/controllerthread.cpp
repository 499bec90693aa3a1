#include "core/controllerthread.h"

#include "core/controller.h"
#include "core/timestamp.h"
#include "net/epolldispatcher.h"
#include "trace/tracewriter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <latch>

#include <csignal>
#include <pthread.h>

namespace veclan {

// Everything that lives on the controller's thread: the controller (with the dialog's
// remembered name), the clock of the log lines, and the operator channels that turn into events.
class ControllerThread::Side : private ControllerChannels {
public:
    explicit Side(EventQueue &events) : events_(events), controller(*this)
    {
        // Each of the controller's named events, and what it becomes on the front end's thread:
        // one of this object's signals, or what the front end asks of this object afterwards.
        relay(&Controller::imageLoaded, [this](const QString &path, int size) {
            return [load = load, path, size](ControllerThread &t) { emit t.imageLoaded(load, path, size); };
        });
        relay(&Controller::imageRefused, [this](const Reason &reason) {
            return [load = load, reason](ControllerThread &t) { emit t.imageRefused(load, reason); };
        });
        relay(&Controller::serverOpened, [](int index, int port) {
            return [index, port](ControllerThread &t) {
                t.servedPorts_[static_cast<std::size_t>(index)] = port;
                t.serving_[static_cast<std::size_t>(index)] = true;
            };
        });
        relay(&Controller::serverFailed, [](int index, const QString &port, const QString &reason) {
            return [=](ControllerThread &t) { emit t.serverFailed(index, port, reason); };
        });
        relay(&Controller::serverClosed, [](int index) {
            return [index](ControllerThread &t) { t.serving_[static_cast<std::size_t>(index)] = false; };
        });
        relay(&Controller::serversSettled, [] { return [](ControllerThread &t) { emit t.serversSettled(); }; });
        relay(&Controller::transferFinished, [] { return [](ControllerThread &t) { emit t.transferFinished(); }; });
        relay(&Controller::rememberedName, [](const QString &name) {
            return [name](ControllerThread &t) { t.rememberedName_ = name; };
        });
        // Progress goes its own way: the newest in place of one that still waits.
        QObject::connect(&controller, &Controller::frameSent, &controller,
                         [this](int block, int blocks, quint64 acknowledgements) {
                             frameSent(block, blocks, acknowledgements);
                         });
        flush_.setSingleShot(true);
        flush_.setInterval(EventQueue::kQuietWake);
        QObject::connect(&flush_, &QTimer::timeout, &controller, [this] { events_.wake(); });
    }

    void setLocale(const QLocale &locale) { stamp_.reload(locale); }

    void quit()
    {
        quitting = true;
        if (loop)
            loop->exit(0);
    }

    quint64 load = 0;   // the number of the load being carried out
    bool quitting = false;
    QEventLoop *loop = nullptr;

private:
    void push(ControllerEvent event) { events_.push(std::move(event)); }

    // Connects one of the controller's signals to the queue: `make` turns its arguments, on
    // this thread, into what the front end's thread then does with them.
    template <typename Signal, typename Make>
    void relay(Signal signal, Make make)
    {
        QObject::connect(&controller, signal, &controller, [this, make](auto &&...args) {
            push({.kind = ControllerEvent::Kind::Named, .named = make(args...)});
        });
    }

    void frameSent(int block, int blocks, quint64 acknowledgements)
    {
        // Progress wakes the front end now and then; the timer brings the last of it over.
        if (!events_.pushProgress(block, blocks, acknowledgements) && !flush_.isActive())
            flush_.start();
    }

    // ControllerChannels
    void setLogColour(LogColour colour) override { push({.kind = ControllerEvent::Kind::LogColour, .colour = colour}); }
    void setLogBold() override { push({.kind = ControllerEvent::Kind::LogBold}); }
    void appendLogLine(const QString &line) override { push({.kind = ControllerEvent::Kind::LogLine, .text = line}); }
    void setStatusText(const QString &text) override { push({.kind = ControllerEvent::Kind::StatusText, .text = text}); }
    void setIndicator(int server, bool ticked) override
    {
        push({.kind = ControllerEvent::Kind::Indicator, .index = server, .flag = ticked});
    }
    void setPortEditEnabled(int server, bool enabled) override
    {
        push({.kind = ControllerEvent::Kind::EditEnabled, .index = server, .flag = enabled});
    }
    QString timeOfDay() const override { return stamp_.now(); }
    void showError(const Reason &reason) override
    {
        push({.kind = ControllerEvent::Kind::Error, .text = reason.text, .pattern = reason.pattern,
              .arguments = reason.arguments});
    }

    EventQueue &events_;
    TimeStamp stamp_;
    QTimer flush_;

public:
    Controller controller;
};

ControllerThread::ControllerThread(OperatorChannels &channels, QObject *parent)
    : QObject(parent), channels_(channels)
{
    eventNotifier_ = new QSocketNotifier(events_.descriptor(), QSocketNotifier::Read, this);
    connect(eventNotifier_, &QSocketNotifier::activated, this, [this] { deliver(true); });
    std::latch ready(1);
    thread_ = std::thread([this, &ready] { run(ready); });
    ready.wait();
}

ControllerThread::~ControllerThread()
{
    post([](Side &side) {
        side.controller.shutdown();
        side.quit();
    });
    thread_.join();
    deliverEvents();
}

void ControllerThread::run(std::latch &ready)
{
    // The termination signals are the front end's: delivered to this thread, they would break
    // its wait for nothing and run their handler here.
    sigset_t termination;
    sigemptyset(&termination);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&termination, signal);
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    dispatcher_ = new EpollDispatcher;
    QThread::currentThread()->setEventDispatcher(dispatcher_);
    {
        Side side(events_);
        QEventLoop loop;
        side.loop = &loop;
        // Commands are taken as soon as the wait that their wake ended returns, after the breaks
        // it reports and before any socket of it: a command given before a client connected
        // comes first, and none sends to a connection the wait has found broken.
        dispatcher_->setWakeHandler([this, &side] { takeCommands(side); });
        ready.count_down();
        takeCommands(side);
        if (!side.quitting)
            loop.exec();
        dispatcher_->setWakeHandler(nullptr);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ControllerThread::post(Command command)
{
    // The wake is given under the lock: the thread cannot take a last command, end and take its
    // loop with it while the wake is still on its way.
    const std::lock_guard lock(commandMutex_);
    commands_.push_back(std::move(command));
    dispatcher_->wakeUp();
}

void ControllerThread::takeCommands(Side &side)
{
    // A wake without a command builds nothing.
    std::vector<Command> taken;
    {
        const std::lock_guard lock(commandMutex_);
        if (commands_.empty())
            return;
        taken.swap(commands_);
    }
    for (Command &command : taken)
        command(side);
}

void ControllerThread::setListenAddress(const QHostAddress &address)
{
    post([address](Side &side) { side.controller.setListenAddress(address); });
}

void ControllerThread::setLocale(const QLocale &locale)
{
    post([locale](Side &side) { side.setLocale(locale); });
}

void ControllerThread::setTrace(std::unique_ptr<TraceWriter> trace)
{
    trace_ = std::move(trace);
    post([tap = trace_.get()](Side &side) { side.controller.setWireTap(tap); });
}

void ControllerThread::start(const std::array<QString, 3> &portTexts)
{
    post([portTexts](Side &side) { side.controller.start(portTexts); });
}

void ControllerThread::stop()
{
    post([](Side &side) { side.controller.stop(); });
}

void ControllerThread::shutdown()
{
    post([](Side &side) { side.controller.shutdown(); });
}

quint64 ControllerThread::load(std::optional<QString> answer)
{
    const quint64 number = ++loads_;
    post([number, answer = std::move(answer)](Side &side) {
        side.load = number;
        side.controller.loadImage(answer);
    });
    return number;
}

void ControllerThread::inspect(const std::function<void(Controller &)> &fn)
{
    std::latch done(1);
    post([&](Side &side) {
        fn(side.controller);
        done.count_down();
    });
    done.wait();
}

void ControllerThread::settle()
{
    inspect([](Controller &) {});
    deliverEvents();
}

void ControllerThread::deliverEvents()
{
    deliver(false);
}

void ControllerThread::deliver(bool sliced)
{
    // A slot that runs the event loop (a modal dialog) must not overtake the events still in
    // hand: they go first, then whatever came meanwhile.
    if (delivering_) {
        // Until the events in hand are out, the queue's descriptor stays readable; the
        // notifier rests meanwhile, so that the inner loop does not spin on it.
        deliverAgain_ = true;
        eventNotifier_->setEnabled(false);
        return;
    }
    delivering_ = true;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + kDeliverySlice;
    bool more = false;
    do {
        deliverAgain_ = false;
        if (next_ == inHand_.size()) {
            inHand_ = events_.take();
            next_ = 0;
        }
        while (next_ < inHand_.size()) {
            apply(inHand_[next_++]);
            // A slice at a time: the window repaints, the operator's clicks and the signals
            // are answered in between, however many events wait.
            if (sliced && next_ % 16 == 0 && next_ < inHand_.size() && Clock::now() >= until) {
                more = true;
                break;
            }
        }
    } while (deliverAgain_ && !more);
    if (!more) {
        inHand_.clear();
        next_ = 0;
    }
    delivering_ = false;
    eventNotifier_->setEnabled(true);
    if (more && !continuing_) {
        continuing_ = true;
        QMetaObject::invokeMethod(this, [this] {
            continuing_ = false;
            deliver(true);
        }, Qt::QueuedConnection);
    }
}

void ControllerThread::applyLeftOut(const ControllerEvent &e)
{
    // What the calls left out leave behind, then the one line that says how many there were.
    for (int i = 0; i < 3; ++i) {
        const int bits = (e.value >> (2 * i)) & 3;
        if (bits & 2)
            channels_.setIndicator(i, (bits & 1) != 0);
    }
    if (e.flag)
        channels_.setLogColour(e.colour);
    if (e.index != 0)
        channels_.setLogBold();
    if (e.number > 0)
        channels_.logLinesLeftOut(static_cast<qint64>(e.number));
}

void ControllerThread::apply(const ControllerEvent &e)
{
    using Kind = ControllerEvent::Kind;
    switch (e.kind) {
    case Kind::LogColour: channels_.setLogColour(e.colour); break;
    case Kind::LogBold: channels_.setLogBold(); break;
    case Kind::LogLine: channels_.appendLogLine(e.text); break;
    case Kind::StatusText: channels_.setStatusText(e.text); break;
    case Kind::Indicator: channels_.setIndicator(e.index, e.flag); break;
    case Kind::EditEnabled: channels_.setPortEditEnabled(e.index, e.flag); break;
    case Kind::Error: channels_.showError(Reason(e.text, e.pattern, e.arguments)); break;
    case Kind::FrameSent: emit frameSent(e.index, e.value, e.number); break;
    case Kind::Named: e.named(*this); break;
    case Kind::LinesLeftOut: applyLeftOut(e); break;
    }
}

} // namespace veclan
