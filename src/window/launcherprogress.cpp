#include "window/launcherprogress.h"

#include "window/desktopbus.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace veclan {

LauncherProgress::LauncherProgress(QObject *parent)
    : LauncherProgress(desktopSessionBus(), parent)
{
}

LauncherProgress::LauncherProgress(const QDBusConnection &bus, QObject *parent)
    : LauncherProgress(bus, Clock::steady(), parent)
{
}

LauncherProgress::LauncherProgress(const QDBusConnection &bus, Clock &clock, QObject *parent)
    : QObject(parent),
      bus_(bus),
      clock_(clock),
      pending_(clock.timer([this] { update(); })),
      hold_(clock.timer([this] { clear(); }))
{
}

LauncherProgress::~LauncherProgress()
{
    const bool shown = !(sent_ == Shown{});
    clear();
    // At exit the program ends right after this: without the wait the clearing could stay in
    // Qt's queue and the launcher would show the bar of a program that is gone.
    if (shown)
        flushBus(bus_);
}

void LauncherProgress::frameSent(int block, int blocks)
{
    if (blocks <= 0)
        return;
    block = std::clamp(block, 0, blocks - 1);
    running_ = true;
    hold_->stop();
    wanted_ = {double(block) / blocks, qint64(blocks - block), true, true};
    update();
}

void LauncherProgress::finished()
{
    if (!running_)
        return;
    running_ = false;
    wanted_ = {1.0, 0, true, false};
    update();
    hold_->start(kHoldAtEndMs);
}

void LauncherProgress::clear()
{
    running_ = false;
    hold_->stop();
    wanted_ = {};
    update();
}

void LauncherProgress::update()
{
    if (wanted_ == sent_) {
        pending_->stop();
        return;
    }
    // Only the frames are held back: the end and the clearing are last words, each sent once.
    const bool lastWord = !running_;
    const long long waited = sentAt_ ? clock_.nowMs() - *sentAt_ : kMinIntervalMs;
    if (lastWord || waited >= kMinIntervalMs) {
        pending_->stop();
        send(wanted_);
    } else if (!pending_->isActive()) {
        pending_->start(int(kMinIntervalMs - waited));
    }
}

void LauncherProgress::send(const Shown &state)
{
    sent_ = state;
    sentAt_ = clock_.nowMs();
    QDBusMessage update = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    const QVariantMap properties{
        {QStringLiteral("progress"), state.progress},
        {QStringLiteral("progress-visible"), state.progressVisible},
        {QStringLiteral("count"), state.count},
        {QStringLiteral("count-visible"), state.countVisible},
    };
    update << QString::fromLatin1(kAppUri) << properties;
    bus_.send(update);
}

} // namespace veclan
