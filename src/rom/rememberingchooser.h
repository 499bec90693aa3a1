#pragma once

// A FileChooser that keeps the remembered file name itself, so that every dialog behind the
// seam (the window's, the scripted one of the tests) follows the same rules: the name becomes
// the chosen path after a choice, even one that names nothing, stays as it was after a
// cancel, and is emptied only by the loader.

#include "rom/filechooser.h"

namespace veclan {

class RememberingChooser : public FileChooser {
public:
    std::optional<QString> choose() final;
    QString fileName() const final { return fileName_; }
    void clearFileName() final { fileName_.clear(); }
    void rememberFileName(const QString &path) final { fileName_ = path; }

protected:
    // Shows the dialog modally with shownName in its name box; the chosen path, or nothing
    // when the operator cancelled.
    virtual std::optional<QString> ask(const QString &shownName) = 0;

private:
    QString fileName_;
};

} // namespace veclan
