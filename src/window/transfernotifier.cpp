#include "window/transfernotifier.h"

#include "engine/messages.h"
#include "frontend/translations.h"
#include "window/desktopbus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QMetaMethod>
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
    : TransferNotifier(std::move(windowIsActive), bus, QLocale::system(), parent)
{
}

TransferNotifier::TransferNotifier(ActiveTest windowIsActive, const QDBusConnection &bus, const QLocale &locale,
                                   QObject *parent)
    : QObject(parent),
      windowIsActive_(std::move(windowIsActive)),
      bus_(bus),
      language_(catalogueFor(locale.language() == QLocale::C ? QLocale(QLocale::Russian) : locale))
{
    if (bus_.isConnected())
        bus_.connect(kService, QStringLiteral("/org/freedesktop/Notifications"), kService,
                     QStringLiteral("ActionInvoked"), this, SLOT(takeAction(uint, QString)));
}

TransferNotifier::~TransferNotifier()
{
    // With --once the program ends right after the transfer, and so right after its notification.
    if (waiting_ && asking_) {
        asking_->waitForFinished();
        takeCapabilities(*asking_);
        sendNote();
    }
    if (waiting_ && notifying_) {
        notifying_->waitForFinished();
        takeId(*notifying_);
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
    if (!running_)
        return;
    running_ = false;
    if (!windowIsActive_ || !windowIsActive_())
        note(Note{name_, size_, blocks_, std::nullopt});
}

void TransferNotifier::stopped(const TransferStop &stop)
{
    running_ = false;
    note(Note{stop.image, size_, stop.blocks, stop});
}

void TransferNotifier::note(const Note &note)
{
    if (!bus_.isConnected())
        return;
    // A note still waiting is replaced by the later one, as its notification would be.
    waiting_ = note;
    if (bodyMarkup_) {
        sendNote();
        return;
    }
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

void TransferNotifier::takeId(const QDBusPendingCall &call)
{
    notifying_.reset();
    const QDBusPendingReply<uint> reply = call;
    if (reply.isValid())
        lastId_ = reply.value();
}

void TransferNotifier::takeAction(uint id, const QString &action)
{
    if (id == lastId_ && id != 0 && action == QLatin1String("default"))
        emit activated();
}

void TransferNotifier::sendNote()
{
    // The id of the notification before is needed to replace it.
    if (!waiting_ || notifying_)
        return;
    const Note note = *std::exchange(waiting_, std::nullopt);
    QStringList actions;
    if (isSignalConnected(QMetaMethod::fromSignal(&TransferNotifier::activated)))
        actions << QStringLiteral("default") << text(QT_TRANSLATE_NOOP("TransferNotifier", "Show the window"));
    QDBusMessage notify = notificationsCall(QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry)},
        {QStringLiteral("category"), note.stop ? QStringLiteral("transfer.error") : QStringLiteral("transfer.complete")},
    };
    const QString summary = note.stop ? text(QT_TRANSLATE_NOOP("TransferNotifier", "Transfer interrupted"))
                                      : QString::fromUtf8(msg::kFileSent);
    notify << QString::fromLatin1(kAppName) << lastId_ << QString::fromLatin1(kAppIcon) << summary << body(note)
           << actions << hints << qint32(-1);
    sentOne_ = true;
    notifying_ = bus_.asyncCall(notify, kCallTimeoutMs);
    auto *watcher = new QDBusPendingCallWatcher(*notifying_, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        takeId(*call);
        call->deleteLater();
        sendNote();
    });
}

QString TransferNotifier::body(const Note &note) const
{
    const QString name = bodyMarkup_.value_or(true) ? note.name.toHtmlEscaped() : note.name;
    QString text;
    if (note.stop) {
        const TransferStop &stop = *note.stop;
        const int blocks = qMax(stop.blocks, 1);
        const int block = qBound(1, stop.block + 1, blocks);
        text = stop.port != 0
                   ? this->text(QT_TRANSLATE_NOOP("TransferNotifier",
                                                  "Stopped at block %1 of %2: P%3 disconnected.\nConnect the machine "
                                                  "again and the load goes on, or open the file again and load from "
                                                  "the LAN (F1+F3+F11)."))
                         .arg(block).arg(blocks).arg(stop.port)
                   : this->text(QT_TRANSLATE_NOOP("TransferNotifier",
                                                  "Stopped at block %1 of %2: no acknowledgements for %3 s.\nOpen "
                                                  "the file again and load from the LAN (F1+F3+F11)."))
                         .arg(block).arg(blocks).arg(stop.quietSeconds);
    } else {
        // Forms without plurals ("blocks: 2"), which read right for every number.
        QStringList parts;
        if (note.size >= 0)
            parts << this->text(QT_TRANSLATE_NOOP("TransferNotifier", "Size: %1 bytes")).arg(note.size);
        parts << this->text(QT_TRANSLATE_NOOP("TransferNotifier", "blocks: %1")).arg(note.blocks);
        text = parts.join(QStringLiteral(", "));
    }
    return name.isEmpty() ? text : name + u'\n' + text;
}

QString TransferNotifier::text(const char *source) const
{
    const QString translated = language_ ? language_->translate("TransferNotifier", source) : QString();
    return translated.isEmpty() ? QString::fromUtf8(source) : translated;
}

} // namespace veclan
