#pragma once

// One desktop notification (org.freedesktop.Notifications) when a transfer ends while the
// window is not active, so that an operator who went to the emulator learns that the image is
// in: "Файл отправлен." with the image's name, size and number of blocks; and one when a
// transfer stops short, active window or not, since nothing in the window says where it stopped
// or how to go on. The window has one notification at a time: each new one takes the place of
// the one before, and waits until the server has told that one's id. Clicking it (its default
// action, offered once something is connected to activated()) brings the window forward.
// Without a session bus or a notification service nothing happens and nothing is printed.
// The texts are in the user's language; in the C locale, where nobody chose one, in the
// window's own, Russian, as the summary (the status line's text) always is.

#include "frontend/transferwatch.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTranslator>

#include <functional>
#include <memory>
#include <optional>

namespace veclan {

class TransferNotifier : public QObject {
    Q_OBJECT
public:
    // The name of the program and of its icon in the icon theme (data/).
    static constexpr char kAppName[] = "veclan";
    static constexpr char kAppIcon[] = "veclan";
    static constexpr char kDesktopEntry[] = "io.github.veclan.Veclan";

    using ActiveTest = std::function<bool()>;

    // windowIsActive tells, when a transfer ends, whether the operator is looking at the
    // window already (QWidget::isActiveWindow); then there is no notification. On the
    // desktop's session bus (desktopSessionBus).
    explicit TransferNotifier(ActiveTest windowIsActive, QObject *parent = nullptr);
    TransferNotifier(ActiveTest windowIsActive, const QDBusConnection &bus, QObject *parent = nullptr);
    // With the texts in the language of the given locale rather than the user's.
    TransferNotifier(ActiveTest windowIsActive, const QDBusConnection &bus, const QLocale &locale,
                     QObject *parent = nullptr);
    // Sends a notification still waiting for the server's capabilities and waits, a second at
    // most for each, until it has left the program.
    ~TransferNotifier() override;

public slots:
    // An image of size bytes (the loader's count, out of an archive too; negative when not
    // known) was loaded from path: its name and size for the next notification.
    void imageLoaded(const QString &path, qint64 size);
    // A frame of block `block` of `blocks` went out: a transfer is under way. Controller::frameSent
    // fits it, its count of acknowledgements left out.
    void frameSent(int block, int blocks);
    // The transfer ended: the notification, unless the window is active. Repeats of the end
    // without frames between them give none.
    void finished();
    // The transfer stopped short: where, and how to go on.
    void stopped(const veclan::TransferStop &stop);

signals:
    // The operator clicked the window's notification.
    void activated();

private slots:
    void takeAction(uint id, const QString &action);

private:
    // What one notification tells, taken when the transfer ends.
    struct Note {
        QString name;
        qint64 size = -1;
        int blocks = 0;
        std::optional<TransferStop> stop;   // a transfer that stopped short; none: one that ended
    };

    void note(const Note &note);
    void takeCapabilities(const QDBusPendingCall &call);
    void takeId(const QDBusPendingCall &call);
    void sendNote();
    QString body(const Note &note) const;
    QString text(const char *source) const;

    ActiveTest windowIsActive_;
    QDBusConnection bus_;
    std::unique_ptr<QTranslator> language_;   // none: English
    QString name_;
    qint64 size_ = -1;
    int blocks_ = 0;
    bool running_ = false;
    bool sentOne_ = false;
    // The server's id of the last notification, which the next one replaces.
    uint lastId_ = 0;
    // Whether the server reads the body as markup, in which a name with "&" or "<" must be
    // escaped and elsewhere must not. Asked once, before the first notification.
    std::optional<bool> bodyMarkup_;
    std::optional<QDBusPendingCall> asking_;
    // The Notify call whose id the next notification waits for.
    std::optional<QDBusPendingCall> notifying_;
    std::optional<Note> waiting_;
};

} // namespace veclan
