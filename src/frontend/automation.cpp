#include "frontend/automation.h"

#include "net/controller.h"

#include <QTimer>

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
    if (options_.once)
        connect(&controller_, &Controller::transferFinished, this, &Automation::onTransferFinished);
}

void Automation::loadInitial()
{
    if (!options_.rom.isEmpty())
        load(options_.rom);
}

void Automation::load(std::optional<QString> path)
{
    chooser_.preset(std::move(path));
    controller_.loadImage();
}

void Automation::onTransferFinished()
{
    if (quitting_)
        return;
    quitting_ = true;
    // The finish is told inside the input handler; the program ends after it has returned.
    QTimer::singleShot(0, this, [this] { quit_(); });
}

} // namespace veclan
