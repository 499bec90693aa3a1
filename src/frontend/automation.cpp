#include "frontend/automation.h"

#include "frontend/controltext.h"
#include "frontend/errortext.h"
#include "frontend/reasontext.h"
#include "core/controllerthread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <utility>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace veclan {

Automation::Automation(ControllerThread &controller, const Options &options, std::function<void()> quit,
                       QObject *parent)
    : QObject(parent), controller_(controller), options_(options), quit_(std::move(quit)),
      say_(sayOnStandardError), watcher_(this)
{
    if (options_.watch) {
        connect(&controller_, &ControllerThread::imageLoaded, &watcher_,
                [this](quint64, const QString &path) { watcher_.watch(path); });
        connect(&watcher_, &RomWatcher::settled, this, [this](const QString &path) {
            // The image the run was started for, once it has appeared.
            if (std::exchange(awaitingInitial_, false)) {
                initialLoad_ = controller_.load(path);
                asked_[initialLoad_] = path;
            } else
                load(path);
        });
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
    connect(&controller_, &ControllerThread::imageRefused, this, &Automation::tellOfUnreadableFile);
    connect(&controller_, &ControllerThread::imageLoaded, this, [this](quint64 load) { asked_.remove(load); });
}

void Automation::loadInitial()
{
    if (options_.rom.isEmpty())
        return;
    if (options_.watch && awaitImage())
        return;
    initialLoad_ = controller_.load(options_.rom);
    asked_[initialLoad_] = options_.rom;
}

// --watch on an image that a build is still to write: its folder is watched until the file is
// there, and it loads then, as the command line's image. Said once, so that a user who started
// the wrong path learns it; false when there is nothing to wait for.
bool Automation::awaitImage()
{
    const QFileInfo image(options_.rom);
    if (image.exists())
        return false;
    const QString folder = image.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        say_(QCoreApplication::translate("Automation", "cannot wait for %1 to appear: its folder %2 does not exist").arg(options_.rom, folder));
        return false;
    }
    awaitingInitial_ = true;
    watcher_.watch(image.absoluteFilePath());
    say_(QCoreApplication::translate("Automation", "%1 does not exist yet; waiting for it to appear in %2").arg(options_.rom, folder));
    return true;
}

quint64 Automation::load(std::optional<QString> path)
{
    const std::optional<QString> asked = path;
    const quint64 number = controller_.load(std::move(path));
    if (asked)
        asked_[number] = *asked;
    return number;
}

// The error box says "File access denied" and no more; standard error names the file and gives
// the system's own reason, found by opening it as the loader did. A file that opens now was
// refused for something else, which the box or the status line has said.
void Automation::tellOfUnreadableFile(quint64 load, const Reason &)
{
    const QString path = asked_.take(load);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    say_(QCoreApplication::translate("Automation", "cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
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

void Automation::onImageRefused(quint64 load, const Reason &reason)
{
    // Later loads (typed, dropped, rebuilt) may fail and be retried; the image the run was
    // started for cannot.
    if (load == initialLoad_)
        fail(QCoreApplication::translate("Automation", "cannot load %1: %2").arg(options_.rom, reasonText(reason)));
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
