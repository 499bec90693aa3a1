#pragma once

// A file-open dialog that gives queued answers instead of asking anyone. It records the name
// each dialog showed in its name box.

#include "rom/filechooser.h"

#include <QStringList>

#include <deque>

namespace veclan::test {

class ScriptedChooser : public FileChooser {
public:
    // The next dialog chooses path (which need not exist).
    void choosePath(const QString &path) { answers_.push_back({true, path}); }
    // The next dialog is cancelled.
    void cancel() { answers_.push_back({false, {}}); }

    // What each dialog so far showed in its name box, oldest first.
    QStringList shownNames;
    // Dialogs opened with no answer queued; they were cancelled.
    int unscripted = 0;

    std::optional<QString> ask(const QString &shownName) override;

private:
    struct Answer {
        bool chosen;
        QString path;
    };
    std::deque<Answer> answers_;
};

} // namespace veclan::test
