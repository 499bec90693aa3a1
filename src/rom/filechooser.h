#pragma once

// The file-open dialog behind the loader's chooser: it opens with a name in its name box and
// tells what the operator chose. The window shows Qt's own dialog and the tests script one;
// the remembered name and its rules belong to RememberingChooser, never to a dialog.

#include <QString>

#include <optional>

namespace veclan {

// The dialog's one filter: described as "All Files (*.rom)", matching *.rom. Qt reads the
// pattern from the parentheses, so the description is the whole filter. The dialog sets no
// title, folder or default extension of its own, lets the operator pick one file, has no
// read-only check box and accepts a typed name that does not exist: the loader tests for it.
inline constexpr char kRomFileFilter[] = "All Files (*.rom)";

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Shows the dialog modally with shownName in its name box; the chosen path, or nothing
    // when the operator cancelled.
    virtual std::optional<QString> ask(const QString &shownName) = 0;
};

} // namespace veclan
