#pragma once

// The transfer's progress on the program's launcher or task bar entry, for the desktops and
// docks that read the launcher-entry signal on the session bus (KDE Plasma, Dash to Dock,
// Plank and others): the share of blocks out and the number still to go. Updates go out at
// most ten times a second, the last state of a run of frames always among them; the end and
// the clearing go out at once. Without a session bus or a listener nothing happens and nothing
// is printed.

#include "frontend/clock.h"

#include <QDBusConnection>
#include <QObject>

#include <memory>
#include <optional>

namespace veclan {

class LauncherProgress : public QObject {
    Q_OBJECT
public:
    // The desktop entry whose launcher shows the progress (data/).
    static constexpr char kAppUri[] = "application://io.github.veclan.Veclan.desktop";
    static constexpr char kObjectPath[] = "/io/github/veclan/Veclan/LauncherEntry";
    static constexpr int kMinIntervalMs = 100;
    // How long the full bar stays after the end before it goes.
    static constexpr int kHoldAtEndMs = 1000;

    // On the desktop's session bus (desktopSessionBus).
    explicit LauncherProgress(QObject *parent = nullptr);
    LauncherProgress(const QDBusConnection &bus, QObject *parent = nullptr);
    // With the pace and the hold on the given clock.
    LauncherProgress(const QDBusConnection &bus, Clock &clock, QObject *parent = nullptr);
    // Clears what is shown and waits, a second at most, until that has left the program.
    ~LauncherProgress() override;

public slots:
    // A frame of block `block` (from 0) of `blocks` went out: block / blocks done, blocks - block
    // to go. Controller::frameSent fits it, its count of acknowledgements left out.
    void frameSent(int block, int blocks);
    // The transfer ended: the full bar at once, gone after kHoldAtEndMs. Repeats of the end
    // without frames between them change nothing.
    void finished();
    // Nothing shown any more, at once.
    void clear();

private:
    struct Shown {
        double progress = 0;
        qint64 count = 0;
        bool progressVisible = false;
        bool countVisible = false;
        bool operator==(const Shown &) const = default;
    };

    void update();
    void send(const Shown &state);

    QDBusConnection bus_;
    Clock &clock_;
    Shown wanted_;
    Shown sent_;
    bool running_ = false;
    std::optional<long long> sentAt_;   // on clock_
    std::unique_ptr<Clock::Timer> pending_;
    std::unique_ptr<Clock::Timer> hold_;
};

} // namespace veclan
