#pragma once

// The file name OpenDialog remembers between uses, and its one rule. The name becomes the
// chosen path after a choice, even one that names nothing, stays as it was after a cancel, and
// is emptied only by the loader, at the end of every load that opened a file. A choice may come
// from the dialog or in its stead (the command line, a drop, a typed command, a rebuilt image):
// the rule is the same.

#include <QString>

#include <optional>

namespace veclan {

class RememberingChooser {
public:
    // One choice: a path, or nothing when cancelled. Returns it as given.
    std::optional<QString> choose(std::optional<QString> answer);

    // What the next dialog shows in its name box.
    QString fileName() const { return fileName_; }
    void clearFileName() { fileName_.clear(); }

private:
    QString fileName_;
};

} // namespace veclan
