#pragma once

// A session bus of the test's own: a dbus-daemon started for the test and ended with it, so
// that no test reaches the desktop's bus or depends on there being one. It listens on a socket
// in a folder of its own (socketDir()/bus), the place of a user's bus in XDG_RUNTIME_DIR.

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

namespace veclan::test {

class PrivateBus {
public:
    PrivateBus()
    {
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                              QStringLiteral("--address=unix:path=") + dir_.filePath(QStringLiteral("bus"))});
        daemon_.start();
        if (!daemon_.waitForStarted(5000)) {
            qWarning("dbus-daemon did not start: %s", qPrintable(daemon_.errorString()));
            return;
        }
        // The daemon prints its address once it listens.
        const QDeadlineTimer deadline(5000);
        while (!daemon_.canReadLine() && !deadline.hasExpired())
            daemon_.waitForReadyRead(int(deadline.remainingTime()));
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        // What it says besides (as root, that it may not raise its limit of open files) matters
        // only when it did not come up.
        if (address_.isEmpty())
            qWarning("dbus-daemon did not start: %s", daemon_.readAllStandardError().constData());
    }

    ~PrivateBus()
    {
        for (const QString &name : std::as_const(names_))
            QDBusConnection::disconnectFromBus(name);
        daemon_.terminate();
        if (!daemon_.waitForFinished(3000))
            daemon_.kill();
        daemon_.waitForFinished(3000);
    }

    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Empty when the daemon did not start.
    QString address() const { return address_; }
    QString socketDir() const { return dir_.path(); }

    // A connection of the test's own to the bus, under a name unique to this bus.
    QDBusConnection connect(const QString &name)
    {
        const QString unique = name + u' ' + address_;
        names_ << unique;
        return QDBusConnection::connectToBus(address_, unique);
    }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// Where the program is to find the session bus, for as long as it lives: the two variables it
// reads, set as given (nothing: unset), and put back as they were at the end.
class BusEnvironment {
public:
    BusEnvironment(const std::optional<QString> &address, const std::optional<QString> &runtimeDir)
    {
        set("DBUS_SESSION_BUS_ADDRESS", address);
        set("XDG_RUNTIME_DIR", runtimeDir);
    }

    ~BusEnvironment()
    {
        for (const auto &[name, value] : saved_)
            value ? qputenv(name, *value) : qunsetenv(name);
    }

    BusEnvironment(const BusEnvironment &) = delete;
    BusEnvironment &operator=(const BusEnvironment &) = delete;

private:
    void set(const char *name, const std::optional<QString> &value)
    {
        saved_.push_back({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        value ? qputenv(name, value->toLocal8Bit()) : qunsetenv(name);
    }

    std::vector<std::pair<const char *, std::optional<QByteArray>>> saved_;
};

// Every message Qt prints while it lives, instead of printing it.
class PrintedMessages {
public:
    PrintedMessages() { previous_ = qInstallMessageHandler(&PrintedMessages::take); }
    ~PrintedMessages() { qInstallMessageHandler(previous_); texts().clear(); }

    PrintedMessages(const PrintedMessages &) = delete;
    PrintedMessages &operator=(const PrintedMessages &) = delete;

    QStringList printed() const { return texts(); }

private:
    static QStringList &texts()
    {
        static QStringList list;
        return list;
    }
    static void take(QtMsgType, const QMessageLogContext &, const QString &text) { texts() << text; }

    QtMessageHandler previous_ = nullptr;
};

} // namespace veclan::test
