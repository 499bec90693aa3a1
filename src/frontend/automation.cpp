#include "frontend/automation.h"

#include "frontend/controltext.h"
#include "frontend/errortext.h"
#include "net/controllerthread.h"

#include <QTimer>

namespace veclan {

Automation::Automation(ControllerThread &controller, const Options &options, std::function<void()> quit,
                       QObject *parent)
    : QObject(parent), controller_(controller), options_(options), quit_(std::move(quit)),
      say_(sayOnStandardError), watcher_(this)
{
    if (options_.watch) {
        connect(&controller_, &ControllerThread::imageLoaded, &watcher_,
                [this](quint64, const QString &path) { watcher_.watch(path); });
        connect(&watcher_, &RomWatcher::settled, this, [this](const QString &path) { load(path); });
    }
    if (options_.repeat) {
        connect(&controller_, &ControllerThread::imageLoaded, this,
                [this](quint64, const QString &path) { lastImage_ = path; });
        connect(&controller_, &ControllerThread::transferFinished, this, &Automation::loadAgain);
    }
    if (options_.once) {
        connect(&controller_, &ControllerThread::transferFinished, this, &Automation::onTransferFinished);
        connect(&controller_, &ControllerThread::imageRefused, this, &Automation::onImageRefused);
    }
    connect(&controller_, &ControllerThread::serverFailed, this, &Automation::onServerFailed);
}

void Automation::loadInitial()
{
    if (!options_.rom.isEmpty())
        initialLoad_ = controller_.load(options_.rom);
}

quint64 Automation::load(std::optional<QString> path)
{
    return controller_.load(std::move(path));
}

void Automation::onTransferFinished()
{
    quitSoon();
}

// The image that went out, from its path as the operator chose it, as though chosen once more:
// its load sets the transfer back to the start, and with the machine still on the line starts
// the link at once, as a load does. The machine's next reset then finds it ready. The end of a
// transfer that repeats (every 256th acknowledgement after it) finds the image already taken
// anew, unless that load failed, and then tries again.
void Automation::loadAgain()
{
    if (!lastImage_.isEmpty())
        load(lastImage_);
}

void Automation::onServerFailed(int index, const QString &port, const QString &reason)
{
    const QString text = serverFailureText(index, port, reason);
    if (options_.once)
        fail(text);
    else
        say_(text);
}

void Automation::onImageRefused(quint64 load, const QString &reason)
{
    // Later loads (typed, dropped, rebuilt) may fail and be retried; the image the run was
    // started for cannot.
    if (load == initialLoad_)
        fail(QStringLiteral("cannot load %1: %2").arg(options_.rom, reason));
}

void Automation::fail(const QString &reason)
{
    // A transfer that has finished stands, whatever comes after it.
    if (quitting_ && exitStatus_ == 0)
        return;
    exitStatus_ = 1;
    say_(reason);
    quitSoon();
}

void Automation::quitSoon()
{
    if (quitting_)
        return;
    quitting_ = true;
    // Events are told inside their handlers; the program ends after the handler has returned.
    QTimer::singleShot(0, this, [this] { quit_(); });
}

} // namespace veclan
