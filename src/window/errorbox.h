#pragma once

// The general error box: a modal critical box with OK that shows an error which ended an event
// handler. It is opened from the event loop after the failing handler has returned, never from
// inside it, and the loop goes on delivering the port servers' events while it is open.
// Only one box is open at a time: errors that arise meanwhile wait behind it in order, and a
// message that is already waiting is not queued again, so a client flooding a port without a
// partner cannot stack up hundreds of boxes. A box opens over the window, centred on it: one
// that an error at start-up raises waits until the window is on the screen.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace veclan {

class ErrorBox : public QObject {
    Q_OBJECT
public:
    ErrorBox(QWidget *window, QString caption);

    // Queues the message; returns at once.
    void show(const QString &message);

    // The window has closed and the program is ending (a close by the operator, a signal,
    // --once): a box opened now would wait for an answer that nobody gives and keep the
    // program running, so nothing more is shown.
    void end() { ended_ = true; }

    const QString &caption() const { return caption_; }
    const QStringList &waiting() const { return waiting_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showWaiting();
    // True when the window is on the screen, where a box can be centred on it.
    bool windowShown() const;

    QPointer<QWidget> window_;
    QString caption_;
    QStringList waiting_;
    bool busy_ = false;   // a box is open, or a call to open one is on its way
    bool open_ = false;   // inside the loop that opens the boxes
    bool ended_ = false;
};

} // namespace veclan
