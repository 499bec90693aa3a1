#include "frontend/automation.h"

#include "engine/messages.h"
#include "net/controller.h"

#include <QTimer>

namespace veclan {

Automation::Automation(Controller &controller, PresetChooser &chooser, const Options &options,
                       std::function<void()> quit, QObject *parent)
    : QObject(parent), controller_(controller), chooser_(chooser), options_(options),
      quit_(std::move(quit)), watcher_(this)
{
    connect(&controller_, &Controller::statusTextSet, this, &Automation::onStatusText);
    if (options_.watch)
        connect(&watcher_, &RomWatcher::settled, this, [this](const QString &path) { load(path); });
}

void Automation::loadInitial()
{
    if (!options_.rom.isEmpty())
        load(options_.rom);
}

void Automation::load(std::optional<QString> path)
{
    chooser_.preset(std::move(path));
    controller_.FileOpen1Execute();
}

void Automation::onStatusText(const QString &text)
{
    if (text == QString::fromUtf8(msg::kFileChosen)) {
        // Only a load that read its file says this; RomName then names that file.
        if (options_.watch)
            watcher_.watch(QString::fromStdString(controller_.state().RomName));
    } else if (text == QString::fromUtf8(msg::kFileSent) && options_.once && !quitting_) {
        quitting_ = true;
        QTimer::singleShot(0, this, [this] { quit_(); });
    }
}

} // namespace veclan
