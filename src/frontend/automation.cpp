#include "frontend/automation.h"

#include "frontend/controltext.h"
#include "frontend/errortext.h"
#include "net/controllerthread.h"

#include <QTimer>

namespace veclan {

Automation::Automation(ControllerThread &controller, const Options &options, std::function<void()> quit,
                       QObject *parent)
    : QObject(parent), controller_(controller), options_(options), quit_(std::move(quit)), watcher_(this)
{
    if (options_.watch) {
        connect(&controller_, &ControllerThread::imageLoaded, &watcher_,
                [this](quint64, const QString &path) { watcher_.watch(path); });
        connect(&watcher_, &RomWatcher::settled, this, [this](const QString &path) { load(path); });
    }
    if (options_.once) {
        connect(&controller_, &ControllerThread::transferFinished, this, &Automation::onTransferFinished);
        connect(&controller_, &ControllerThread::serverFailed, this, &Automation::onServerFailed);
        connect(&controller_, &ControllerThread::imageRefused, this, &Automation::onImageRefused);
    }
}

void Automation::loadInitial()
{
    if (!options_.rom.isEmpty())
        initialLoad_ = controller_.load(options_.rom);
}

void Automation::load(std::optional<QString> path)
{
    controller_.load(std::move(path));
}

void Automation::onTransferFinished()
{
    quitSoon();
}

void Automation::onServerFailed(int index, const QString &port, const QString &reason)
{
    fail(serverFailureText(index, port, reason));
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
    sayOnStandardError(reason);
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
