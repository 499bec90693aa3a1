#pragma once

// A file chooser that can be given its next answer ahead of time: a path from the command line,
// a command on standard input, a dropped file or a rebuilt image is then loaded exactly as if the
// operator had chosen it in the dialog. Without a preset answer it asks the dialog, or, when
// there is none (headless), answers as a cancelled dialog would.

#include "rom/filechooser.h"

namespace veclan {

class PresetChooser : public FileChooser {
public:
    explicit PresetChooser(FileChooser *dialog = nullptr) : dialog_(dialog) {}

    // The next choose() returns this; nothing means "cancelled".
    void preset(std::optional<QString> answer);

    std::optional<QString> choose() override;
    QString fileName() const override;
    void clearFileName() override;
    void rememberFileName(const QString &path) override;

private:
    FileChooser *dialog_;
    bool pending_ = false;
    std::optional<QString> answer_;
    QString fileName_;   // the remembered name when there is no dialog
};

} // namespace veclan
