/*
 * Keeps one answer for the next choose() and otherwise defers to the dialog, which also holds the
 * remembered name when there is one.
 */
#include "frontend/presetchooser.h"

namespace veclan {

void PresetChooser::preset(std::optional<QString> answer)
{
    // A separate flag, since an empty answer is a preset too. A second preset before choose()
    // replaces the first.
    pending_ = true;
    answer_ = std::move(answer);
}

std::optional<QString> PresetChooser::choose()
{
    if (!pending_)
        return dialog_ ? dialog_->choose() : std::nullopt;
    pending_ = false;
    std::optional<QString> answer = std::move(answer_);
    // A moved-from optional still counts as holding a value.
    answer_.reset();
    // A cancelled preset leaves the earlier name in place.
    if (answer)
        rememberFileName(*answer);
    return answer;
}

QString PresetChooser::fileName() const
{
    return dialog_ ? dialog_->fileName() : fileName_;
}

void PresetChooser::clearFileName()
{
    if (dialog_)
        dialog_->clearFileName();
    else
        fileName_.clear();
}

void PresetChooser::rememberFileName(const QString &path)
{
    if (dialog_)
        dialog_->rememberFileName(path);
    else
        fileName_ = path;
}

} // namespace veclan
