#pragma once

// Drives modal windows from inside their own event loops: a modal box or dialog blocks the code
// that opened it, so whatever must happen while it is open is handed over beforehand. Each new
// modal widget is passed to the handler once; the handler usually closes it.

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace veclan::test {

class ModalDriver : public QObject {
public:
    using Handler = std::function<void(QWidget *modal)>;

    explicit ModalDriver(Handler handler) : handler_(std::move(handler))
    {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &ModalDriver::poll);
        timer_.start();
    }

    int seen() const { return seen_; }

    static int visibleMessageBoxes()
    {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(w) && w->isVisible())
                ++n;
        return n;
    }

    static void pressOk(QWidget *modal)
    {
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            box->button(QMessageBox::Ok)->click();
    }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || handled_.contains(modal))
            return;
        handled_.append(modal);
        ++seen_;
        handler_(modal);
    }

    Handler handler_;
    QTimer timer_;
    QList<QPointer<QWidget>> handled_;
    int seen_ = 0;
};

} // namespace veclan::test
