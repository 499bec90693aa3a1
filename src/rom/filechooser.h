#pragma once

// The file-open dialog as the loader sees it. The window shows Qt's own dialog; tests and the
// headless front end script it. The chooser remembers a file name between uses: it becomes the
// chosen path after a choice, stays as it was after a cancel, and the loader empties it at the
// end of every load that opened a file.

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
    // Shows the dialog modally; the chosen path, or nothing when the operator cancelled.
    virtual std::optional<QString> choose() = 0;
    virtual QString fileName() const = 0;
    virtual void clearFileName() = 0;
    // Makes path the remembered name, as a choice of it in the dialog would.
    virtual void rememberFileName(const QString &path) { (void)path; }
};

} // namespace veclan
