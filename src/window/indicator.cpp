#include "window/indicator.h"

#include <QKeyEvent>

namespace veclan {

Indicator::Indicator(const QString &text, QWidget *parent)
    : QCheckBox(text, parent)
{
    setFocusPolicy(Qt::NoFocus);
    // The pointer passes through to the window: the box shows no hover or press look, and the
    // hint panel sees the window under it, which has no hint.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool Indicator::hitButton(const QPoint &pos) const
{
    (void)pos;
    return false;
}

void Indicator::keyPressEvent(QKeyEvent *event)
{
    event->ignore();
}

void Indicator::keyReleaseEvent(QKeyEvent *event)
{
    event->ignore();
}

} // namespace veclan
