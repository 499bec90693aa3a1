/*
 * Turns the progress of a transfer into D-Bus calls that do not block the caller. imageLoaded and
 * frameSent only store what they are told; finished copies it into waiting_. If the server's
 * capabilities are known the note goes out at once, otherwise they are asked for first and the
 * reply handler sends it, because body needs them to write the name. The handlers run from the
 * event loop.
 */
#include "window/transfernotifier.h"

#include "engine/messages.h"
#include "window/desktopbus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QVariantMap>

#include <utility>

namespace veclan {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
// A server that has not answered by then is taken as busy or absent.
constexpr int kCallTimeoutMs = 1000;

// The service name is also the interface name, hence kService twice.
QDBusMessage notificationsCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"), kService,
                                          method);
}

} // namespace

TransferNotifier::TransferNotifier(ActiveTest windowIsActive, QObject *parent)
    : TransferNotifier(std::move(windowIsActive), desktopSessionBus(), parent)
{
}

TransferNotifier::TransferNotifier(ActiveTest windowIsActive, const QDBusConnection &bus, QObject *parent)
    : QObject(parent), windowIsActive_(std::move(windowIsActive)), bus_(bus)
{
}

TransferNotifier::~TransferNotifier()
{
    // With --once the program ends right after the transfer, and so right after its notification.
    if (waiting_ && asking_) {
        asking_->waitForFinished();
        takeCapabilities(*asking_);
        sendNote();
    }
    if (sentOne_)
        flushBus(bus_);
}

void TransferNotifier::imageLoaded(const QString &path, qint64 size)
{
    name_ = QFileInfo(path).fileName();
    size_ = size;
}

void TransferNotifier::frameSent(int block, int blocks)
{
    (void)block;
    blocks_ = blocks;
    running_ = true;
}

void TransferNotifier::finished()
{
    // At least one frameSent must have come since the last end; the flag is cleared even if the
    // window is active, so a suppressed note is not made up for later.
    if (!running_)
        return;
    running_ = false;
    // An empty windowIsActive_ counts as not active.
    if (!bus_.isConnected() || (windowIsActive_ && windowIsActive_()))
        return;
    // Replaces a note still waiting: two transfers ending before the capabilities arrive give one
    // note, for the later.
    waiting_ = Note{name_, size_, blocks_};
    // Tests whether the answer is known, not whether it is yes; a known false also sends directly.
    if (bodyMarkup_) {
        sendNote();
        return;
    }
    // The handler of the call under way will send the note just stored.
    if (asking_)
        return;
    asking_ = bus_.asyncCall(notificationsCall(QStringLiteral("GetCapabilities")), kCallTimeoutMs);
    auto *watcher = new QDBusPendingCallWatcher(*asking_, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        takeCapabilities(*call);
        sendNote();
        call->deleteLater();
    });
}

void TransferNotifier::takeCapabilities(const QDBusPendingCall &call)
{
    asking_.reset();
    const QDBusPendingReply<QStringList> reply = call;
    // Without an answer it stays unknown, to be asked again, and this once the body is escaped:
    // most servers read markup.
    if (reply.isValid())
        bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
}

void TransferNotifier::sendNote()
{
    if (!waiting_)
        return;
    // Emptying waiting_ here makes a second call return at the test above, so a note goes out
    // once.
    const Note note = *std::exchange(waiting_, std::nullopt);
    QDBusMessage notify = notificationsCall(QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry)},
        {QStringLiteral("category"), QStringLiteral("transfer.complete")},
    };
    // The order and integer types must match Notify's D-Bus signature: an id of 0 replaces
    // nothing, and -1 leaves the display time to the server.
    notify << QString::fromLatin1(kAppName) << lastId_ << QString::fromLatin1(kAppIcon)
           << QString::fromUtf8(msg::kFileSent) << body(note) << QStringList{} << hints << qint32(-1);
    sentOne_ = true;
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notify, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<uint> reply = *call;
        if (reply.isValid())
            lastId_ = reply.value();
        call->deleteLater();
    });
}

// With markup, "a&b.rom" of 256 bytes in 2 blocks gives "a&amp;b.rom", then on a new line "Размер:
// 256 байт, блоков: 2".
QString TransferNotifier::body(const Note &note) const
{
    // Forms without plurals ("блоков: 2"), which read right for every number.
    QStringList parts;
    if (note.size >= 0)
        parts << QStringLiteral("Размер: %1 байт").arg(note.size);
    parts << QStringLiteral("блоков: %1").arg(note.blocks);
    QString text = parts.join(QStringLiteral(", "));
    if (!note.name.isEmpty())
        text = (bodyMarkup_.value_or(true) ? note.name.toHtmlEscaped() : note.name) + u'\n' + text;
    return text;
}

} // namespace veclan
