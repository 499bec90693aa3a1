#pragma once

// Panel 0 of the status bar: the hint of the enabled control under the pointer, and nothing
// over a disabled control or over no control. A control's hint is its tool tip. The panel also
// holds tooltips to the same rule, since Qt would show them over disabled controls too.

#include <QLabel>
#include <QPointer>
#include <QSet>

namespace veclan {

class HintPanel : public QLabel {
    Q_OBJECT
public:
    explicit HintPanel(QWidget *parent = nullptr);
    ~HintPanel() override;

    void addControl(QWidget *control);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *controlOf(QWidget *widget) const;
    void pointerIn(QWidget *widget);

    QSet<const QWidget *> controls_;
    QPointer<QWidget> under_;   // the innermost widget the pointer is in, as far as we know
};

} // namespace veclan
