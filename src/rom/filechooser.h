#pragma once

// The file-open dialog behind "Open File": it opens with a name in its name box and tells what
// the operator chose. The window shows Qt's own dialog and the tests script one; the remembered
// name and its rule belong to RememberingChooser, never to a dialog.

#include <QString>

#include <optional>

namespace veclan {

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Shows the dialog modally with shownName in its name box; the chosen path, or nothing
    // when the operator cancelled.
    virtual std::optional<QString> ask(const QString &shownName) = 0;
};

} // namespace veclan
