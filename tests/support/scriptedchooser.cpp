/*
 * Gives each dialog the next queued answer, recording the shown name first, so that a dialog with
 * no answer queued is recorded too.
 */
#include "support/scriptedchooser.h"

namespace veclan::test {

std::optional<QString> ScriptedChooser::ask(const QString &shownName)
{
    shownNames.append(shownName);
    if (answers_.empty()) {
        ++unscripted;
        return std::nullopt;
    }
    const Answer answer = answers_.front();
    answers_.pop_front();
    if (!answer.chosen)
        return std::nullopt;
    return answer.path;
}

} // namespace veclan::test
