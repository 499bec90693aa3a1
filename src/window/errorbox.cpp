#include "window/errorbox.h"

#include "frontend/controltext.h"
#include "frontend/errortext.h"

#include <QMessageBox>
#include <QMetaObject>

namespace veclan {

ErrorBox::ErrorBox(QWidget *window, QString caption)
    : QObject(window), window_(window), caption_(std::move(caption))
{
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
        // The nested loop keeps the servers' events coming; errors they raise land in waiting_.
        box.exec();
    }
    busy_ = false;
}

} // namespace veclan
