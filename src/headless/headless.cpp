/*
 * Runs a session with the terminal in place of a window. Lines read from standard input become
 * calls on the controller and the automation, and their events come back as remarks, a progress
 * line and channel state. attach() does that wiring and has to come before the calls that start,
 * load or quit, since these use the pointers it stores. detach() takes the progress line away
 * again before the last events arrive.
 */
#include "headless/headless.h"

#include "frontend/automation.h"
#include "frontend/session.h"
#include "frontend/transferwatch.h"
#include "headless/commandreader.h"
#include "headless/progressline.h"
#include "headless/terminalchannels.h"
#include "core/controllerthread.h"

#include <QCoreApplication>

#include <memory>

#include <unistd.h>

namespace veclan {

namespace {

class HeadlessFrontEnd : public QObject, public FrontEnd {
public:
    explicit HeadlessFrontEnd(const Options &options) : options_(options), commands_(STDIN_FILENO)
    {
        connect(&commands_, &CommandReader::line, this, &HeadlessFrontEnd::command);
        connect(&commands_, &CommandReader::lineDropped, this, [this] {
            channels_.remark(QStringLiteral("veclan: ")
                             + QCoreApplication::translate("Headless", "a command line of more than %1 bytes was dropped")
                                 .arg(CommandReader::kMaxLine));
        });
    }

    OperatorChannels &channels() override { return channels_; }

    void attach(ControllerThread &controller, TransferWatch &watch, Automation &automation) override
    {
        controller_ = &controller;
        automation_ = &automation;
        // Made anew here, because it needs the controller, which the constructor does not have.
        progress_ = std::make_unique<ProgressLine>(controller, channels_);
        connect(&watch, &TransferWatch::stopped, this, [this](const TransferStop &stop) {
            channels_.remark(QStringLiteral("veclan: ") + transferStopText(stop));
        });
        connect(&watch, &TransferWatch::resumed, this, [this](const TransferStop &at) {
            channels_.remark(QStringLiteral("veclan: ") + transferResumedText(at));
        });
        connect(&controller, &ControllerThread::transferFinished, this, [this] { channels_.transferFinished(); });
        connect(&controller, &ControllerThread::frameSent, this, [this] { channels_.frameSent(); });
        // Loaded or refused, the load has its outcome: the channels then forget the last error, so
        // the next one is written even if it is the same.
        connect(&controller, &ControllerThread::imageLoaded, this, [this] { channels_.loadAnswered(); });
        connect(&controller, &ControllerThread::imageRefused, this, [this] { channels_.loadAnswered(); });
        // On a line of their own, after a progress line that may stand there.
        automation.setRemarks([this](const QString &text) { channels_.remark(QStringLiteral("veclan: ") + text); });
    }

    // The controller's last events, applied as it ends, draw no progress line after the close.
    void detach() override { progress_.reset(); }

    void create() override { controller_->start(options_.portTexts); }

    // An empty path loads nothing and returns 0; otherwise the result is that of the automation's
    // load.
    quint64 takeHandOver(const QString &path) override { return path.isEmpty() ? 0 : automation_->load(path); }

    // The close query, then the end of the event loop; again if asked again.
    void quit() override
    {
        // The exit status is read only after the shutdown call, so it takes in whatever that call
        // changes.
        controller_->shutdown();
        QCoreApplication::exit(automation_->exitStatus());
    }

private:
    // Commands match exactly, case included. As the line is trimmed first, "open" followed only by
    // spaces counts as plain "open", which loads without a path; "open  my game.rom" loads "my
    // game.rom", its inner space kept. A blank line is ignored without a remark.
    void command(const QString &line)
    {
        const QString text = line.trimmed();
        if (text == QLatin1String("open"))
            automation_->load(std::nullopt);
        else if (text.startsWith(QLatin1String("open ")))
            automation_->load(text.mid(5).trimmed());
        else if (text == QLatin1String("start"))
            controller_->start(options_.portTexts);
        else if (text == QLatin1String("stop"))
            controller_->stop();
        else if (text == QLatin1String("quit"))
            quit();
        else if (!text.isEmpty())
            channels_.remark(QCoreApplication::translate("Headless", "unknown command: %1 (commands: open PATH, open, start, stop, quit)")
                                 .arg(text));
    }

    Options options_;
    // Declared before progress_, which holds a reference to it: members are destroyed in reverse
    // order, so the progress line goes first.
    TerminalChannels channels_;
    CommandReader commands_;
    // The start-up's, from attach() on.
    ControllerThread *controller_ = nullptr;
    Automation *automation_ = nullptr;
    std::unique_ptr<ProgressLine> progress_;
};

} // namespace

int runHeadless(const Options &options)
{
    // The front end keeps its own copy of the options, so a later "start" command uses the same
    // port texts as create().
    return runSession(options, [&] { return std::make_unique<HeadlessFrontEnd>(options); });
}

} // namespace veclan
