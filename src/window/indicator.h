#pragma once

// A connection indicator (CBox5, CBox6, CBox7): a check box that only the program ticks. It is
// drawn like an enabled one, so that the tick reads at a glance, but it takes no focus and
// ignores every click and key: the operator can never change it.

#include <QCheckBox>

namespace veclan {

class Indicator : public QCheckBox {
    Q_OBJECT
public:
    explicit Indicator(const QString &text, QWidget *parent = nullptr);

protected:
    // No point of the box counts as a hit, so a press or click toggles nothing.
    bool hitButton(const QPoint &pos) const override;
    // Space and the other keys a check box takes go to the window instead.
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
};

} // namespace veclan
