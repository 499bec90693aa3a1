#include "frontend/automation.h"

#include "frontend/errortext.h"
#include "net/controller.h"

#include <QTimer>

#include <cstdio>

namespace veclan {

Automation::Automation(Controller &controller, RememberingChooser &chooser, const Options &options,
                       std::function<void()> quit, QObject *parent)
    : QObject(parent), controller_(controller), chooser_(chooser), options_(options),
      quit_(std::move(quit)), watcher_(this)
{
    if (options_.watch) {
        connect(&controller_, &Controller::imageLoaded, &watcher_, &RomWatcher::watch);
        connect(&watcher_, &RomWatcher::settled, this, [this](const QString &path) { load(path); });
    }
    if (options_.once) {
        connect(&controller_, &Controller::transferFinished, this, &Automation::onTransferFinished);
        connect(&controller_, &Controller::serverFailed, this, &Automation::onServerFailed);
        connect(&controller_, &Controller::imageRefused, this, &Automation::onImageRefused);
    }
}

void Automation::loadInitial()
{
    if (options_.rom.isEmpty())
        return;
    loadingInitial_ = true;
    load(options_.rom);
    loadingInitial_ = false;
}

void Automation::load(std::optional<QString> path)
{
    chooser_.preset(std::move(path));
    controller_.loadImage();
}

void Automation::onTransferFinished()
{
    quitSoon();
}

void Automation::onServerFailed(int index, const QString &port, const QString &reason)
{
    fail(serverFailureText(index, port, reason));
}

void Automation::onImageRefused(const QString &reason)
{
    // Later loads (typed, dropped, rebuilt) may fail and be retried; the image the run was
    // started for cannot.
    if (loadingInitial_)
        fail(QStringLiteral("cannot load %1: %2").arg(options_.rom, reason));
}

void Automation::fail(const QString &reason)
{
    // A transfer that has finished stands, whatever comes after it.
    if (quitting_ && exitStatus_ == 0)
        return;
    exitStatus_ = 1;
    std::fprintf(stderr, "veclan: %s\n", reason.toLocal8Bit().constData());
    std::fflush(stderr);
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
