#include "headless/headless.h"

#include "frontend/automation.h"
#include "frontend/handover.h"
#include "headless/commandreader.h"
#include "frontend/presetchooser.h"
#include "headless/progressline.h"
#include "headless/terminalchannels.h"
#include "headless/terminationsignals.h"
#include "frontend/timestamp.h"
#include "net/controller.h"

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

    void quit()
    {
        controller_.shutdown();
        QCoreApplication::exit(0);
    }

    TimeStamp clock_;
    TerminalChannels channels_;
    PresetChooser chooser_;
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
