#include "frontend/romwatcher.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace veclan {

RomWatcher::RomWatcher(QObject *parent, int settleMs, Clock &clock)
    : QObject(parent), settleMs_(settleMs), settle_(clock.timer([this] { onSettled(); }))
{
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &RomWatcher::onChange);
    // A build that writes a new file and renames it over the old one removes the watched file:
    // the folder's change notices that, and the file is watched again once it is back.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &RomWatcher::onChange);
}

void RomWatcher::watch(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (absolute == path_)
        return;
    if (!watcher_.files().isEmpty())
        watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty())
        watcher_.removePaths(watcher_.directories());
    settle_->stop();
    path_ = absolute;
    signature_ = signature();
    rearm();
}

void RomWatcher::onChange()
{
    // Every notice restarts the wait, so a file written in several steps settles once.
    if (!path_.isEmpty())
        settle_->start(settleMs_);
}

void RomWatcher::onSettled()
{
    rearm();
    // The folder also changes when other files in it do; only a new state of our file counts.
    const QString now = signature();
    if (now.isEmpty() || now == signature_)
        return;
    signature_ = now;
    emit settled(path_);
}

QString RomWatcher::signature() const
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path_).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return QStringLiteral("%1:%2:%3.%4").arg(st.st_ino).arg(st.st_size)
        .arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
}

void RomWatcher::rearm()
{
    const QString folder = QFileInfo(path_).absolutePath();
    if (!watcher_.directories().contains(folder))
        watcher_.addPath(folder);
    if (QFileInfo(path_).isFile() && !watcher_.files().contains(path_))
        watcher_.addPath(path_);
}

} // namespace veclan
