#pragma once

// The dialog behind the window's OpenDialog. Qt's own (non-native) dialog, so that it behaves
// the same on every desktop: one file per choice, and a typed name that does not exist
// is accepted (the loader tests for existence). It sets no title, folder or default extension
// of its own and has no read-only check box. The name it opens with is the one the controller
// remembers. It offers the ROM filter first and chosen, then the archives the loader opens,
// then every file.

#include "rom/filechooser.h"

class QWidget;

namespace veclan {

class QtFileChooser : public FileChooser {
public:
    explicit QtFileChooser(QWidget *parent) : parent_(parent) {}

    std::optional<QString> ask(const QString &shownName) override;

private:
    QWidget *parent_;
};

} // namespace veclan
