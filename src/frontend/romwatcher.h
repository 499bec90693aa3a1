#pragma once

// Watches the last image that loaded and reports when its file has changed on disk and then
// stayed unchanged for a moment, so that a rebuild that writes the file in several steps, or
// replaces it by a rename, is reported once, after it settles.

#include "frontend/clock.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <memory>

namespace veclan {

class RomWatcher : public QObject {
    Q_OBJECT
public:
    // The quiet period is settleMs on the given clock.
    explicit RomWatcher(QObject *parent = nullptr, int settleMs = 300, Clock &clock = Clock::steady());

    // Starts watching path instead of whatever was watched before.
    void watch(const QString &path);

signals:
    void settled(const QString &path);

private:
    void onChange();
    void onSettled();
    void rearm();
    QString signature() const;

    QFileSystemWatcher watcher_;
    const int settleMs_;
    std::unique_ptr<Clock::Timer> settle_;
    QString path_;
    QString signature_;   // size, time and inode of the file as last loaded
};

} // namespace veclan
