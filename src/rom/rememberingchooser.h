#pragma once

// OpenDialog as the loader sees it: a dialog with the file name it remembers between uses. The
// name becomes the chosen path after a choice, even one that names nothing, stays as it was
// after a cancel, and is emptied only by the loader, at the end of every load that opened a
// file. A path may also be given ahead of the dialog (the command line, a drop, a typed
// command, a rebuilt image): the next choice is then that path, under the same rules.

#include "rom/filechooser.h"

namespace veclan {

class RememberingChooser {
public:
    // Without a dialog (the headless front end), a choice not given ahead is a cancel.
    explicit RememberingChooser(FileChooser *dialog = nullptr) : dialog_(dialog) {}

    // The next choose() gives this instead of asking the dialog; nothing means "cancelled".
    void preset(std::optional<QString> answer);

    // One choice: the path given ahead, else what the dialog answers, shown the remembered
    // name; nothing when cancelled.
    std::optional<QString> choose();

    QString fileName() const { return fileName_; }
    void clearFileName() { fileName_.clear(); }

private:
    std::optional<QString> nextAnswer();

    FileChooser *dialog_;
    bool presetPending_ = false;
    std::optional<QString> presetAnswer_;
    QString fileName_;
};

} // namespace veclan
