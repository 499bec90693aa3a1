#include "headless/headless.h"

#include "frontend/automation.h"
#include "frontend/errortext.h"
#include "frontend/handover.h"
#include "frontend/terminationsignals.h"
#include "frontend/timestamp.h"
#include "headless/commandreader.h"
#include "headless/progressline.h"
#include "headless/terminalchannels.h"
#include "net/controller.h"
#include "rom/rememberingchooser.h"

#include <QCoreApplication>

#include <unistd.h>

namespace veclan {

namespace {

class HeadlessFrontEnd : public QObject {
public:
    explicit HeadlessFrontEnd(const Options &options)
        : channels_(options.portTexts, [this] { return clock_.now(); }),
          controller_(channels_, chooser_),
          automation_(controller_, chooser_, options, [this] { quit(); }),
          commands_(STDIN_FILENO),
          progress_(controller_, channels_)
    {
        controller_.setListenAddress(options.listen);
        connect(&commands_, &CommandReader::line, this, &HeadlessFrontEnd::command);
        connect(&signals_, &TerminationSignals::terminationRequested, this, &HeadlessFrontEnd::quit);
        // With --once the automation tells why the run cannot succeed.
        if (!options.once)
            connect(&controller_, &Controller::serverFailed, this, &HeadlessFrontEnd::serverFailed);
    }

    void start()
    {
        controller_.start();
        automation_.loadInitial();
    }

    // A later launch on the same ports handed over its image, if any.
    void takeHandOver(const QString &path)
    {
        if (!path.isEmpty())
            automation_.load(path);
    }

private:
    void command(const QString &line)
    {
        const QString text = line.trimmed();
        if (text == QLatin1String("open"))
            automation_.load(std::nullopt);
        else if (text.startsWith(QLatin1String("open ")))
            automation_.load(text.mid(5).trimmed());
        else if (text == QLatin1String("start"))
            controller_.start();
        else if (text == QLatin1String("stop"))
            controller_.stop();
        else if (text == QLatin1String("quit"))
            quit();
        else if (!text.isEmpty())
            channels_.remark(QStringLiteral("unknown command: %1 (commands: open PATH, open, start, stop, quit)")
                                 .arg(text));
    }

    void serverFailed(int index, const QString &port, const QString &reason)
    {
        channels_.remark(QStringLiteral("veclan: ")
                         + serverFailureText(index, port, reason));
    }

    // The close query, then the end of the event loop; again if asked again.
    void quit()
    {
        controller_.shutdown();
        QCoreApplication::exit(automation_.exitStatus());
    }

    TimeStamp clock_;
    TerminalChannels channels_;
    RememberingChooser chooser_;
    Controller controller_;
    Automation automation_;
    CommandReader commands_;
    TerminationSignals signals_;
    ProgressLine progress_;
};

} // namespace

int runHeadless(const Options &options)
{
    HandOver handOver;
    if (const HandOver::Outcome outcome = handOver.claim(options); outcome != HandOver::Outcome::Serving)
        return outcome == HandOver::Outcome::HandedOver ? 0 : 1;
    HeadlessFrontEnd frontEnd(options);
    QObject::connect(&handOver, &HandOver::received, &frontEnd, &HeadlessFrontEnd::takeHandOver);
    frontEnd.start();
    return QCoreApplication::exec();
}

} // namespace veclan
