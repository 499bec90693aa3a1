/*
 * Takes a pending preset before asking the dialog, and keeps the last path chosen as the name the
 * dialog is shown next.
 */
#include "rom/rememberingchooser.h"

#include <utility>

namespace veclan {

void RememberingChooser::preset(std::optional<QString> answer)
{
    presetPending_ = true;
    presetAnswer_ = std::move(answer);
}

std::optional<QString> RememberingChooser::choose()
{
    std::optional<QString> chosen = nextAnswer();
    if (chosen)
        fileName_ = *chosen;
    return chosen;
}

std::optional<QString> RememberingChooser::nextAnswer()
{
    // A preset may itself be a cancel, so the flag, not the optional, tells whether one is
    // waiting.
    if (presetPending_) {
        presetPending_ = false;
        return std::exchange(presetAnswer_, std::nullopt);
    }
    return dialog_ ? dialog_->ask(fileName_) : std::nullopt;
}

} // namespace veclan
