#pragma once

// OpenDialog: the file-open dialog of the window. Qt's own (non-native) dialog, so that it
// behaves the same on every desktop: one file per choice, and a typed name that does not exist
// is accepted (the loader tests for existence). The remembered name is kept by the base class
// and shown in the name box the next time the dialog opens.

#include "rom/rememberingchooser.h"

class QWidget;

namespace veclan {

class QtFileChooser : public RememberingChooser {
public:
    explicit QtFileChooser(QWidget *parent) : parent_(parent) {}

protected:
    std::optional<QString> ask(const QString &shownName) override;

private:
    QWidget *parent_;
};

} // namespace veclan
