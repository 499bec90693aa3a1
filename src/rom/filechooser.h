#pragma once

// The file-open dialog as the loader sees it. The window shows Qt's own dialog; tests and the
// headless front end script it. The chooser remembers a file name between uses: it becomes the
// chosen path after a choice, stays as it was after a cancel, and the loader empties it at the
// end of every load that opened a file.

#include <QString>

#include <optional>

namespace veclan {

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Shows the dialog modally; the chosen path, or nothing when the operator cancelled.
    virtual std::optional<QString> choose() = 0;
    virtual QString fileName() const = 0;
    virtual void clearFileName() = 0;
};

} // namespace veclan
