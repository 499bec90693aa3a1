#include "window/errorbox.h"

#include "frontend/controltext.h"
#include "frontend/errortext.h"

#include <QEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QWindow>

namespace veclan {

ErrorBox::ErrorBox(QWidget *window, QString caption)
    : QObject(window), window_(window), caption_(std::move(caption))
{
    if (window_) {
        window_->installEventFilter(this);
        if (window_->windowHandle())
            window_->windowHandle()->installEventFilter(this);
    }
}

bool ErrorBox::windowShown() const
{
    // A window that is not to be shown at all does not hold a box back.
    if (!window_ || !window_->isVisible())
        return true;
    return window_->windowHandle() && window_->windowHandle()->isExposed();
}

bool ErrorBox::eventFilter(QObject *watched, QEvent *event)
{
    // The widget is told that it shows, its native window that it is on the screen.
    if (watched == window_ && event->type() == QEvent::Show && window_->windowHandle())
        window_->windowHandle()->installEventFilter(this);
    // The window has come on the screen: a box that waited for it opens now.
    const bool shows = event->type() == QEvent::Show || event->type() == QEvent::Expose;
    if (shows && busy_ && !open_ && !waiting_.isEmpty() && windowShown())
        QMetaObject::invokeMethod(this, &ErrorBox::showWaiting, Qt::QueuedConnection);
    return false;
}

void ErrorBox::show(const QString &message)
{
    if (waiting_.contains(message))
        return;
    waiting_.append(message);
    if (busy_)
        return;
    busy_ = true;
    // Queued, so that the handler that failed has long returned when the box opens.
    QMetaObject::invokeMethod(this, &ErrorBox::showWaiting, Qt::QueuedConnection);
}

void ErrorBox::showWaiting()
{
    // Opened while the window is still on its way to the screen (an error at start-up), the box
    // would open wherever the system puts a window without a place; the window's exposure
    // brings it back here. busy_ stays set meanwhile, and open_ while boxes are open, so that
    // nothing opens one twice.
    if (open_ || (!ended_ && !windowShown()))
        return;
    open_ = true;
    while (!waiting_.isEmpty()) {
        if (ended_) {
            waiting_.clear();
            break;
        }
        const QString message = waiting_.takeFirst();
        // The full stop by the message itself; its control characters written out.
        QMessageBox box(QMessageBox::Critical, caption_, escapeControls(errorBoxText(message)),
                        QMessageBox::Ok, window_);
        box.setTextFormat(Qt::PlainText);
        box.setWindowModality(Qt::ApplicationModal);
        box.adjustSize();
        if (window_)
            box.move(window_->frameGeometry().center() - box.rect().center());
        // The nested loop keeps the servers' events coming; errors they raise land in waiting_.
        box.exec();
    }
    open_ = false;
    busy_ = false;
}

} // namespace veclan
