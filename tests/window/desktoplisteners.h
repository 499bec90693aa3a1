#pragma once

// The desktop's side of the session bus, as a test's own bus carries it: a notification server
// that keeps every call, and a listener for the launcher entry's updates, as a dock reads them.

#include "privatebus.h"
#include "window/desktopbus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace veclan::test {

const QString kEntryInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");

struct Update {
    QString path;
    QString uri;
    QVariantMap properties;

    double progress() const { return properties.value(QStringLiteral("progress")).toDouble(); }
    qint64 count() const { return properties.value(QStringLiteral("count")).toLongLong(); }
    bool progressVisible() const { return properties.value(QStringLiteral("progress-visible")).toBool(); }
    bool countVisible() const { return properties.value(QStringLiteral("count-visible")).toBool(); }
    bool cleared() const { return !progressVisible() && !countVisible(); }
};

// Every Update signal on the bus, from any sender and path.
class UpdateListener : public QObject {
    Q_OBJECT
public:
    explicit UpdateListener(PrivateBus &bus) : bus_(bus.connect(QStringLiteral("listener")))
    {
        subscribed_ = bus_.connect(QString(), QString(), kEntryInterface, QStringLiteral("Update"), this,
                                   SLOT(take(QString, QVariantMap, QDBusMessage)));
        // The bus takes the subscription before it answers: no signal sent after this is missed.
        flushBus(bus_);
    }

    bool subscribed() const { return subscribed_ && bus_.isConnected(); }

    QList<Update> updates;

public slots:
    void take(const QString &uri, const QVariantMap &properties, const QDBusMessage &message)
    {
        updates.append({message.path(), uri, properties});
    }

private:
    QDBusConnection bus_;
    bool subscribed_ = false;
};

// org.freedesktop.Notifications as a notification server serves it, keeping every call.
class FakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    explicit FakeNotifications(PrivateBus &bus, QStringList capabilities = {"body", "body-markup"})
        : bus_(bus.connect(QStringLiteral("notification server"))), capabilities_(std::move(capabilities))
    {
        serving_ = bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                       QDBusConnection::ExportAllSlots)
            && bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    bool serving() const { return serving_; }

    // Returns once the answers to the calls so far have reached the caller's connection, there to
    // be taken by the next turn of the event loop: they go out before the server's ping, and the
    // bus passes them on before the caller's ping.
    void answersReached(const QDBusConnection &caller)
    {
        flushBus(bus_);
        flushBus(caller);
        QCoreApplication::processEvents();
    }

    QList<Call> calls;

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        return replacesId != 0 ? replacesId : uint(100 + calls.size());
    }

    // A server that fails the question leaves them unknown to the program.
    QStringList GetCapabilities()
    {
        if (!answersCapabilities)
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("no capabilities today"));
        return capabilities_;
    }

public:
    // The operator clicks notification id, as the server tells it.
    void click(uint id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        bus_.send(signal);
    }

    bool answersCapabilities = true;

private:
    QDBusConnection bus_;
    QStringList capabilities_;
    bool serving_ = false;
};


} // namespace veclan::test
