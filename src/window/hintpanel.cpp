#include "window/hintpanel.h"

#include <QApplication>
#include <QEvent>
#include <QToolTip>

namespace veclan {

HintPanel::HintPanel(QWidget *parent)
    : QLabel(parent)
{
    // Enter and leave reach the innermost widget (a pane's viewport, say), so watch them all.
    qApp->installEventFilter(this);
}

HintPanel::~HintPanel()
{
    qApp->removeEventFilter(this);
}

void HintPanel::addControl(QWidget *control)
{
    controls_.insert(control);
}

QWidget *HintPanel::controlOf(QWidget *widget) const
{
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (controls_.contains(w))
            return w;
    return nullptr;
}

void HintPanel::pointerIn(QWidget *widget)
{
    under_ = widget;
    const QWidget *control = controlOf(widget);
    setText(control && control->isEnabled() ? control->toolTip() : QString());
}

bool HintPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    switch (event->type()) {
    // Leaves come innermost first, then enters outermost first: after the last of them the
    // pointer is in the widget last entered, or in the parent of the widget last left.
    case QEvent::Enter:
        pointerIn(widget);
        break;
    case QEvent::Leave:
        pointerIn(widget->isWindow() ? nullptr : widget->parentWidget());
        break;
    case QEvent::EnabledChange:
        if (under_ && controlOf(under_) == widget)
            pointerIn(under_);
        break;
    case QEvent::ToolTip:
        if (const QWidget *control = controlOf(widget); control && !control->isEnabled()) {
            QToolTip::hideText();
            event->accept();
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace veclan
