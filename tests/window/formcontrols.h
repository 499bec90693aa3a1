#pragma once

// The window's controls as a test finds them: by the names of the window's definition, which
// the window gives them as object names. Nothing of the window is reached through its members.

#include "window/hintpanel.h"
#include "window/operatorlog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QtGlobal>

namespace veclan::test {

// The child of form of type T named name. A missing one ends the test program at once: every
// check after it could only crash on it.
template <typename T = QWidget>
T *namedControl(const QWidget &form, const char *name)
{
    T *found = form.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("the window has no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

struct FormControls {
    explicit FormControls(const QWidget &form)
        : StatusBar(namedControl<QStatusBar>(form, "StatusBar")),
          Rich0(namedControl<OperatorLog>(form, "Rich0")),
          ButStart(namedControl<QPushButton>(form, "ButStart")),
          ButSend(namedControl<QPushButton>(form, "ButSend")),
          ButStop(namedControl<QPushButton>(form, "ButStop")),
          CBox5(namedControl<QCheckBox>(form, "CBox5")),
          CBox6(namedControl<QCheckBox>(form, "CBox6")),
          CBox7(namedControl<QCheckBox>(form, "CBox7")),
          Memo1(namedControl<QPlainTextEdit>(form, "Memo1")),
          Edit5(namedControl<QLineEdit>(form, "Edit5")),
          Edit6(namedControl<QLineEdit>(form, "Edit6")),
          Edit7(namedControl<QLineEdit>(form, "Edit7")),
          hintPanel(namedControl<HintPanel>(form, "hintPanel")),
          statusLine(namedControl<QLabel>(form, "statusLine"))
    {
    }

    QStatusBar *StatusBar;
    OperatorLog *Rich0;
    QPushButton *ButStart;
    QPushButton *ButSend;
    QPushButton *ButStop;
    QCheckBox *CBox5;
    QCheckBox *CBox6;
    QCheckBox *CBox7;
    QPlainTextEdit *Memo1;
    QLineEdit *Edit5;
    QLineEdit *Edit6;
    QLineEdit *Edit7;
    // The two panels of StatusBar.
    HintPanel *hintPanel;
    QLabel *statusLine;
};

} // namespace veclan::test
